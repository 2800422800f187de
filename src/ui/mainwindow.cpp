#include "mainwindow.h"

#include "constants.h"
#include "controllers.h"
#include "enginerun.h"
#include "outpututility.h"
#include "productnames.h"
#include "stylesheets.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <memory>

#include <libusb.h>

namespace {
const char *const ICON_PATH = ":/resources/Application.ico";
// Asked before an update starts.
const char *const UPDATE_QUESTION =
    QT_TRANSLATE_NOOP("MainWindow", "Do you want to start the update process?");
// Bar units per progress tick: fine enough that every erase and every block
// of the largest image moves the bar during the flash write.
constexpr int TICK_UNITS = 1000;

// The platform's quit keys; Ctrl+Q where it names none (as offscreen does).
QKeySequence quitKeys()
{
    const QKeySequence keys(QKeySequence::Quit);
    return keys.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q) : keys;
}
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), vid(CONTROLLER_VID), pid(CONTROLLER_PID),
      progressMax(PROGRESS_STEPS)
{
    ui->setupUi(this);
    setWindowTitle(titleText());
    ui->lb_info->setText(tr("Hold %1 and insert %2").arg(UPGRADE_MODE_COMBO, APPLICATION_NAME));
    ui->centralwidget->setStyleSheet(DESKTOP_CSS_STYLE);
    // The bar's percentage, also the label's and what a screen reader says.
    ui->pb_progress->setFormat(tr("%p%"));
    ui->pb_progress->setRange(0, progressMax * TICK_UNITS);
    ui->pb_progress->setValue(0);
    ui->lb_progressStatus->setText(ui->pb_progress->text());
    ui->pb_close->setShortcut(quitKeys());
    describeForScreenReaders();
    setUpKeyboard();
    ui->te_outputWindow->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->te_outputWindow, &QWidget::customContextMenuRequested, this,
            &MainWindow::showLogMenu);

    OutputUtility::Instance()->initialize(ui->te_outputWindow, &outputMutex);

    if (!usb.initialized())
        OutputUtility::Instance()->writeEvent({Message::NoUsb});
}

// The run logs into the window and uses libusb until it has ended.
MainWindow::~MainWindow()
{
    run.reset();
    delete ui;
}

// What a screen reader says for the parts whose text does not tell.
void MainWindow::describeForScreenReaders()
{
    ui->te_outputWindow->setAccessibleName(tr("Update log"));
    ui->te_outputWindow->setAccessibleDescription(tr("The steps of the update, one a line"));
    ui->pb_progress->setAccessibleName(tr("Update progress"));
    ui->pb_progress->setAccessibleDescription(ui->pb_progress->text());
    // The percentage beside the bar is the bar's label, not a text of its own.
    ui->lb_progressStatus->setBuddy(ui->pb_progress);
}

// Return presses the button with the focus (buttons of a main window are no
// dialog's defaults unless told); the window opens with Search focused.
void MainWindow::setUpKeyboard()
{
    for (QPushButton *button : {ui->pb_startStopSearch, ui->pb_close})
        button->setAutoDefault(true);
    ui->pb_startStopSearch->setShortcut(QKeySequence(Qt::ALT | Qt::Key_S));
    setTabOrder(ui->pb_startStopSearch, ui->te_outputWindow);
    setTabOrder(ui->te_outputWindow, ui->pb_close);
    ui->pb_startStopSearch->setFocus();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Connected before the test, so that a run ending in between still closes.
    if (run)
        connect(run.get(), &EngineRun::finished, this, &MainWindow::close,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    if (!run || !run->isRunning()) {
        event->accept();
        return;
    }
    // The run stops at once, except inside its flash write, which it finishes.
    event->ignore();
    run->stop();
}

void MainWindow::tellCloseWaitsForWrite(bool later)
{
    if (later)
        return;
    emit OutputUtility::Instance()->writeToOutput(
        tr("The window will close when the write has finished: stopping it now would leave the "
           "controller half-written.\n"));
}

void MainWindow::on_pb_startStopSearch_clicked()
{
    programUsbFromDesktopDevice();
}

// Through closeEvent, so that a running update is stopped first.
void MainWindow::on_pb_close_clicked()
{
    close();
}

void MainWindow::disableElements()
{
    ui->pb_startStopSearch->setDisabled(true);
    ui->pb_close->setDisabled(true);
}

void MainWindow::enableElements()
{
    ui->pb_startStopSearch->setEnabled(true);
    ui->pb_close->setEnabled(true);
}

// The log's last line is the outcome: the focus goes to it, and the pane's
// description changes to it, which screen readers announce.
void MainWindow::showOutcome()
{
    QTextEdit *log = ui->te_outputWindow;
    QTextCursor cursor(log->document()->lastBlock());
    log->setTextCursor(cursor);
    log->setAccessibleDescription(cursor.block().text());
    log->setFocus();
}

void MainWindow::incrementProgressByOne()
{
    const int ticks = ui->pb_progress->value() / TICK_UNITS;
    ui->pb_progress->setValue((ticks + 1) * TICK_UNITS);
}

// Spreads the flash write over the tick it takes; stays short of the next
// tick, which the worker's own tick completes.
void MainWindow::showFlashProgress(int done, int total)
{
    if (total <= 0)
        return;
    const int tickStart = ui->pb_progress->value() / TICK_UNITS * TICK_UNITS;
    const int within = int(qint64(done) * (TICK_UNITS - 1) / total);
    ui->pb_progress->setValue(tickStart + std::min(within, TICK_UNITS - 1));
}

void MainWindow::on_pb_progress_valueChanged(int)
{
    ui->lb_progressStatus->setText(ui->pb_progress->text());
    ui->pb_progress->setAccessibleDescription(ui->pb_progress->text());
}

void MainWindow::showLogMenu(const QPoint &pos)
{
    std::unique_ptr<QMenu> menu(ui->te_outputWindow->createStandardContextMenu(pos));
    menu->addSeparator();
    menu->addAction(tr("Save Log\u2026"), this, &MainWindow::saveLog);
    menu->exec(ui->te_outputWindow->viewport()->mapToGlobal(pos));
}

void MainWindow::saveLog()
{
    const QString name = QFileDialog::getSaveFileName(this, tr("Save Log"));
    if (name.isEmpty())
        return;
    QSaveFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text) &&
        file.write(ui->te_outputWindow->toPlainText().toUtf8() + '\n') >= 0 && file.commit())
        return;
    showMessage(QMessageBox::Critical, tr("The log could not be saved."),
                tr("%1: %2").arg(name, file.errorString()));
}

QString MainWindow::titleText()
{
    return tr("%1 Update Tool").arg(APPLICATION_NAME);
}

void MainWindow::setUpMessageBox(QMessageBox &box) const
{
    box.setWindowTitle(titleText());
    box.setStyleSheet(MESSAGE_BOX_CSS_STYLE);
    box.setWindowIcon(QIcon(ICON_PATH));
}

void MainWindow::showMessage(QMessageBox::Icon icon, const QString &text,
                             const QString &informativeText)
{
    QMessageBox box(this);
    setUpMessageBox(box);
    box.setIcon(icon);
    box.setText(text);
    if (!informativeText.isEmpty())
        box.setInformativeText(informativeText);
    box.exec();
}

void MainWindow::showOpenFailure(int result)
{
    if (result == LIBUSB_ERROR_NOT_FOUND)
        showMessage(QMessageBox::Information, tr("%1 was not found.").arg(APPLICATION_NAME),
                    tr("Please check that the device is connected and make sure that you hold "
                       "%1 on the controller when plugging in.")
                        .arg(UPGRADE_MODE_COMBO));
    else if (result == LIBUSB_ERROR_ACCESS)
        showMessage(QMessageBox::Critical, tr("You don't have enough security privileges."),
                    tr("Please start the application with sudo or add a rule for %1 in "
                       "/etc/udev/rules.d/.")
                        .arg(APPLICATION_NAME));
    else
        showMessage(QMessageBox::Critical,
                    tr("%1 could not be opened. Error message: %2")
                        .arg(APPLICATION_NAME, QString::fromUtf8(libusb_strerror(result))),
                    tr("Error code: %1").arg(result));
}

void MainWindow::programUsbFromDesktopDevice()
{
    if (!usb.initialized())
        return;

    int listed = 0;
    const QVector<ControllerInfo> found = listControllers(vid, pid, &listed);
    if (listed < 0) {
        showMessage(QMessageBox::Critical, tr("No devices found."), QString());
        return;
    }
    int result = LIBUSB_ERROR_NOT_FOUND;
    libusb_device_handle *handle =
        found.isEmpty() ? nullptr
                        : openController(nullptr, vid, pid, found.first().portPath, &result);
    if (!handle) {
        showOpenFailure(result);
        return;
    }
    libusb_close(handle);

    QMessageBox question(this);
    setUpMessageBox(question);
    question.setIcon(QMessageBox::Question);
    question.setText(tr("%1 is ready.").arg(APPLICATION_NAME));
    question.setInformativeText(tr(UPDATE_QUESTION));
    question.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    question.setDefaultButton(QMessageBox::Yes);
    if (question.exec() != QMessageBox::Yes)
        return;

    ui->te_outputWindow->clear();
    ui->pb_progress->setValue(0);
    startUpdate();
}

void MainWindow::startUpdate()
{
    run = std::make_unique<EngineRun>(usb, WorkerOptions{});
    const ProgramFirmwareWorker *worker = &run->worker();
    connect(worker, &ProgramFirmwareWorker::logged, OutputUtility::Instance(),
            &OutputUtility::writeEvent);
    connect(worker, &ProgramFirmwareWorker::incrementProgress, this,
            &MainWindow::incrementProgressByOne);
    connect(worker, &ProgramFirmwareWorker::flashProgress, this, &MainWindow::showFlashProgress);
    connect(run.get(), &EngineRun::stopWaitsForWrite, this, &MainWindow::tellCloseWaitsForWrite);
    connect(run.get(), &EngineRun::finished, this, &MainWindow::enableElements);
    connect(run.get(), &EngineRun::finished, this, &MainWindow::showOutcome);
    describeForScreenReaders();
    disableElements();
    run->start([](ProgramFirmwareWorker &engine) { engine.executeMain(); });
}
