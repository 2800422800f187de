#pragma once
// The window's and the message boxes' style sheets.

#include <QString>

static const QString MESSAGE_BOX_CSS_STYLE =
    QStringLiteral("QMessageBox {background-color: #B5B5B5;}"
                   "QPushButton {background: #ffffff;border: 3px solid #872525;border-radius: 5px;"
                   "min-width: 5em;padding: 6px;margin: 0px;}"
                   "QPushButton:hover {border: 2px solid #872525;}"
                   "QPushButton:pressed {background: #872525;}");

static const QString DESKTOP_CSS_STYLE = QStringLiteral(
    "QWidget {background-color: #B5B5B5;}"
    "QLabel#lb_info {font: 14px;font-weight: bold;}"
    "QPushButton {background: #ffffff;border: 3px solid #872525;border-radius: 5px;"
    "padding: 6px;margin: 0px;}"
    "QPushButton:hover{border: 2px solid #872525;}"
    "QPushButton:pressed {background: #872525;}"
    "QTextEdit {border: 3px solid #872525;border-radius: 5px;background-color: #ffffff;"
    "padding-left: 5px;}"
    "QProgressBar {background-color: #ffffff;color: #000000;border-radius: 0px;}"
    "QProgressBar::chunk {background-color: #872525;border-radius: 0px;width: 10px;"
    "margin: 0.5px;}");
