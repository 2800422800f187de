#pragma once
// The simulated controller's record as short words, for the tests that link
// the simulator (quorvex_sim).

#include "simcontroller.h"

#include <QString>
#include <QStringList>

// One DFU request apart from status polls, as a short word: "C21:08007E80" a
// DfuSe command, "D2:1024" a data block, "Z" the zero-length DNLOAD, "U2:512"
// an upload, "A" an abort; a "!" marks a request the controller refused.
inline QString requestWord(const qsim::Request &r)
{
    QString word;
    if (r.request == qsim::DFU_ABORT)
        word = "A";
    else if (r.request == qsim::DFU_UPLOAD)
        word = QString("U%1:%2").arg(r.value).arg(r.length);
    else if (r.request == qsim::DFU_DNLOAD && r.length == 0)
        word = "Z";
    else if (r.request == qsim::DFU_DNLOAD && r.value == 0 && r.data.size() == 5)
        word = QString("C%1:%2")
                   .arg(r.data[0], 2, 16, QChar('0'))
                   .arg(uint32_t(r.data[1] | r.data[2] << 8 | r.data[3] << 16 |
                                 uint32_t(r.data[4]) << 24),
                        8, 16, QChar('0'))
                   .toUpper();
    else if (r.request == qsim::DFU_DNLOAD)
        word = QString("D%1:%2").arg(r.value).arg(r.length);
    else
        word = QString("R%1").arg(r.request);
    return r.status == 0 ? word : word + "!";
}

// The requests as words, with a run of data blocks of one length and rising
// numbers written as one word: "D2-17:1024".
inline QString requestWords(const qsim::Record &record)
{
    QStringList words;
    int runFirst = -1, runLast = -1, runLength = -1;
    auto endRun = [&] {
        if (runFirst < 0)
            return;
        if (runFirst == runLast)
            words << QString("D%1:%2").arg(runFirst).arg(runLength);
        else
            words << QString("D%1-%2:%3").arg(runFirst).arg(runLast).arg(runLength);
        runFirst = -1;
    };
    for (const qsim::Request &r : record.classRequests()) {
        if (r.request == qsim::DFU_GETSTATUS)
            continue;
        const bool block =
            r.request == qsim::DFU_DNLOAD && r.value >= 2 && r.length > 0 && r.status == 0;
        if (block && runFirst >= 0 && r.value == runLast + 1 && r.length == runLength) {
            runLast = r.value;
            continue;
        }
        endRun();
        if (block) {
            runFirst = runLast = r.value;
            runLength = r.length;
        } else {
            words << requestWord(r);
        }
    }
    endRun();
    return words.join(' ');
}

// The info block's read: its pointer, the abort that ends it, its upload.
inline const QString READ_INFO = "C21:08007E80 A U2:512";
