#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class QCloseEvent;
class QThread;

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
    void incrementProgressByOne();
    void on_pb_progress_valueChanged(int value);
    void noteWriting(bool active);
    void showFlashProgress(int done, int total);
    void showLogMenu(const QPoint &pos);
    void saveLog();

private:
    void setUpMessageBox(QMessageBox &box) const;
    void showMessage(QMessageBox::Icon icon, const QString &text, const QString &informativeText);
    void showOpenFailure(int result);
    void startUpdate();
    void stopUpdateThread();
    void tellCloseWaitsForWrite();

    Ui::MainWindow *ui;
    QMutex outputMutex;
    int vid;
    int pid;
    int usbInitialized;
    int progressMax;
    // The running update, so that closing the window can wait for it.
    QPointer<QThread> updateThread;
    // Of the running update: inside its flash write, closing asked for, and
    // whether the log has said that the close waits for the write.
    bool updateWriting = false;
    bool closeAsked = false;
    bool closeWaitTold = false;
};
