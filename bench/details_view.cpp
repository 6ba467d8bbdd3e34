// The details view of an image made in memory: RUNS runs of LENGTH bytes,
// the first at FIRST and each SPACING after the one before. Prints how long
// the view took to open and paint and how much the process's resident
// memory grew, and with --shot=FILE keeps a picture of it (the bytes at
// --go=ADDRESS when given). Run it under Xvfb to see the X server's own
// rendering, or offscreen.
//   details_view RUNS FIRST SPACING LENGTH [--go=ADDRESS] [--shot=FILE]
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "window/dialogs.h"
#include "window/form_model.h"
#include "window/hex_view.h"

namespace {

// The process's resident memory now, from /proc.
double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: details_view RUNS FIRST SPACING LENGTH [--go=A] [--shot=F]\n");
        return 2;
    }
    const int64_t runs = std::strtoll(argv[1], nullptr, 0);
    const int64_t first = std::strtoll(argv[2], nullptr, 0);
    const int64_t spacing = std::strtoll(argv[3], nullptr, 0);
    const int64_t length = std::strtoll(argv[4], nullptr, 0);
    std::string shot, go;
    for (int i = 5; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--shot=", 0) == 0) shot = argument.substr(7);
        if (argument.rfind("--go=", 0) == 0) go = argument.substr(5);
    }
    bq::KeepNoSettings();
    QApplication application(argc, argv);
    QApplication::setApplicationName("bytequill");
    bq::TSparseImage image;
    std::string bytes(static_cast<size_t>(length), '\0');
    for (int64_t i = 0; i < length; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(0x20 + i % 0x60);
    for (int64_t run = 0; run < runs; ++run)
        image.Store(first + run * spacing, reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<int32_t>(length));
    image.Settle();
    bq::TDetails details{
        "format: Intel HEX\n", image.Runs(), {}, "/work/example/firmware.hex", &image};
    {
        // Qt's own first costs (fonts, style, the first window) come before
        // the measure, with a view of one byte.
        bq::TSparseImage warm;
        const uint8_t byte = 0;
        warm.Store(0, &byte, 1);
        warm.Settle();
        const std::unique_ptr<QDialog> first =
            bq::MakeDetailsView(nullptr, {"", warm.Runs(), {}, "warm.hex", &warm});
        first->findChild<QTabWidget*>("DetailsTabs")->setCurrentIndex(1);
        first->show();
        (void)QTest::qWaitForWindowExposed(first.get());
        first->repaint();
        QApplication::processEvents();
    }
    QApplication::processEvents();
    const double before = ResidentMiB();
    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<QDialog> view = bq::MakeDetailsView(nullptr, details);
    auto* hex = view->findChild<bq::THexView*>("HexView");
    auto* tabs = view->findChild<QTabWidget*>("DetailsTabs");
    if (!go.empty()) {
        tabs->setCurrentIndex(1);
        const std::optional<int64_t> address = bq::ParseAddress(go);
        if (address) hex->GoTo(*address);
        view->findChild<QLineEdit*>("GoToAddress")->setText(QString::fromStdString(go));
    } else {
        // The bytes, shown once, so that their rows are made and painted.
        tabs->setCurrentIndex(1);
    }
    view->show();
    (void)QTest::qWaitForWindowExposed(view.get());
    view->repaint();
    hex->viewport()->repaint();
    const qint64 opened = clock.elapsed();
    if (go.empty()) tabs->setCurrentIndex(0);
    QApplication::processEvents();
    const double after = ResidentMiB();
    std::printf(
        "%lld runs over %.1f MiB of addresses, %lld rows: opened and painted in %lld ms, "
        "resident memory grew by %.2f MiB\n",
        static_cast<long long>(runs), static_cast<double>(image.End() - image.First()) / (1 << 20),
        static_cast<long long>(hex->Rows().Count()), static_cast<long long>(opened),
        after - before);
    if (!shot.empty()) {
        QTest::qWait(100);
        view->grab().save(QString::fromStdString(shot));
    }
    return 0;
}
