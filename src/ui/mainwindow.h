/*
 * Drives a firmware update from a window: a click looks for the controller, asks for consent and
 * starts a run, whose signals move the progress bar and finally enable the buttons again. Closing
 * during a run asks it to stop and closes once it has finished.
 */
#pragma once

#include "enginerun.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QMutex>

#include <memory>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class QCloseEvent;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void programUsbFromDesktopDevice();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pb_startStopSearch_clicked();
    void on_pb_close_clicked();
    void disableElements();
    void enableElements();
    void showOutcome();
    // Drops any part of a tick before adding one: at 1000 units a tick, 3400 becomes 4000.
    void incrementProgressByOne();
    void on_pb_progress_valueChanged(int value);
    void showFlashProgress(int done, int total);
    void showLogMenu(const QPoint &pos);
    void saveLog();

private:
    static QString titleText();
    void describeForScreenReaders();
    void setUpKeyboard();
    void setUpMessageBox(QMessageBox &box) const;
    void showMessage(QMessageBox::Icon icon, const QString &text, const QString &informativeText);
    void showOpenFailure(int result);
    void startUpdate();
    void tellCloseWaitsForWrite(bool later);

    Ui::MainWindow *ui;
    QMutex outputMutex;
    int vid;
    int pid;
    // Counted in ticks, not bar units: the bar's range is this times 1000.
    int progressMax;
    UsbContext usb;
    // The last update, so that closing the window can wait for it; it ends
    // before usb does.
    std::unique_ptr<EngineRun> run;
};
