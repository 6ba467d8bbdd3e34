// The program's start: the application, its one window, its message loop.
#include <QApplication>

#include "window/u1.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("bytequill");
    QApplication::setApplicationDisplayName("bytequill");
    bq::TForm1 form;
    form.show();
    return QApplication::exec();
}
