#pragma once
// The window's and the message boxes' style sheets. Every rule that sets a
// background also sets the text colour on it, so that a dark palette's light
// text never lands on these light faces.

#include <QString>

static const QString MESSAGE_BOX_CSS_STYLE =
    QStringLiteral("QMessageBox {background-color: #B5B5B5;}"
                   "QMessageBox QLabel {color: #000000;}"
                   "QPushButton {background: #ffffff;color: #000000;border: 3px solid #872525;"
                   "border-radius: 5px;min-width: 5em;padding: 6px;margin: 0px;}"
                   "QPushButton:hover {border: 2px solid #872525;}"
                   "QPushButton:pressed {background: #872525;color: #ffffff;}"
                   "QPushButton:focus {border-color: #000000;}");

static const QString DESKTOP_CSS_STYLE = QStringLiteral(
    "QWidget {background-color: #B5B5B5;color: #000000;}"
    "QLabel#lb_info {font: 14px;font-weight: bold;}"
    "QPushButton {background: #ffffff;color: #000000;border: 3px solid #872525;"
    "border-radius: 5px;padding: 6px;margin: 0px;}"
    "QPushButton:hover{border: 2px solid #872525;}"
    "QPushButton:pressed {background: #872525;color: #ffffff;}"
    "QPushButton:disabled {color: #767676;}"
    "QPushButton:focus {border-color: #000000;}"
    "QTextEdit {border: 3px solid #872525;border-radius: 5px;background-color: #ffffff;"
    "color: #000000;padding-left: 5px;}"
    "QTextEdit:focus {border-color: #000000;}"
    "QProgressBar {background-color: #ffffff;color: #000000;border-radius: 0px;}"
    "QProgressBar::chunk {background-color: #872525;border-radius: 0px;width: 10px;"
    "margin: 0.5px;}");
