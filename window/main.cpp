// The program's start: the command line, the application, its one window,
// its message loop.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "window/u1.h"

namespace {

constexpr char kApplicationId[] = "org.bytequill.bytequill";

// The program's own options; Qt's own (-style, -platform, -display, ...)
// are the application object's.
void DescribeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        "Load an Intel HEX, Motorola S-record, ELF or binary file and write it as Intel HEX,\n"
        "S-records or binary, from address 0 or only the data, with the data bytes per\n"
        "record that you choose.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FILE", "The file to load at start, as \"Load file\" would.",
                                 "[FILE]");
}

// --help-all: the help with Qt's own options, which only a GUI
// application object lists. Its platform is one that needs no display;
// the parser's own handling of the option prints and ends.
[[noreturn]] void ShowHelpWithQtOptions(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    char name[] = "bytequill";
    if (!arguments.empty()) arguments[0] = name;
    qputenv("QT_QPA_PLATFORM", "minimal");
    int count = argc;
    QApplication application(count, arguments.data());
    QCoreApplication::setApplicationName("bytequill");
    QCoreApplication::setApplicationVersion(BYTEQUILL_VERSION);
    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(application);
    std::exit(0);
}

// --help and --version print and end the program here, before any display
// is needed; everything else waits for the application object, which
// takes Qt's options out first.
// True for --help-all, which needs an application object of its own.
bool AnswerHelpAndVersion(int argc, char** argv) {
    // The help names the program as users call it, not by its full path.
    std::vector<char*> arguments(argv, argv + argc);
    char name[] = "bytequill";
    if (!arguments.empty()) arguments[0] = name;
    int count = argc;
    const QCoreApplication probe(count, arguments.data());
    QCoreApplication::setApplicationName("bytequill");
    QCoreApplication::setApplicationVersion(BYTEQUILL_VERSION);
    QCommandLineParser parser;
    DescribeOptions(parser);
    // Qt's options are unknown here: only help and version are looked for.
    parser.parse(probe.arguments());
    if (parser.isSet("help")) parser.showHelp(0);
    if (parser.isSet("version")) {
        std::fputs(bq::VersionText("bytequill").c_str(), stdout);
        std::exit(0);
    }
    return parser.isSet("help-all");
}

// The file named on the command line, if any, once Qt took its options.
QString FileToOpen(const QApplication& application) {
    QCommandLineParser parser;
    DescribeOptions(parser);
    // A wrong call is a usage error, exit status 2, as for the converter.
    const auto refuse = [](const QString& message) {
        std::fprintf(stderr, "bytequill: %s\nTry 'bytequill --help' for more information.\n",
                     message.toLocal8Bit().constData());
        std::exit(2);
    };
    if (!parser.parse(application.arguments())) refuse(parser.errorText());
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) refuse("only one FILE can be loaded");
    return files.isEmpty() ? QString() : files.constFirst();
}

// Qt gives up on a display it cannot open with a fatal message that blames
// the installation, and aborts: the window says what is missing instead,
// and ends as a failed command does.
void SayWhyNoWindowOpens(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (type != QtFatalMsg) {
        // Qt's own words about the plug-ins it tried stay out of the way.
        if (QByteArray(context.category ? context.category : "").startsWith("qt.qpa")) return;
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool unset =
        (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0');
    if (unset)
        std::fputs(
            "bytequill: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are "
            "unset); bytequill-cli converts without one\n",
            stderr);
    else
        std::fprintf(stderr,
                     "bytequill: no display to open a window on (%s cannot be reached); "
                     "bytequill-cli converts without one\n",
                     display != nullptr && *display != '\0'
                         ? qUtf8Printable("DISPLAY " + QString(display))
                         : qUtf8Printable("WAYLAND_DISPLAY " + QString(wayland)));
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (AnswerHelpAndVersion(argc, argv)) ShowHelpWithQtOptions(argc, argv);
    bq::KeepNoSettings();

    // Only while the application object finds its display.
    const QtMessageHandler before = qInstallMessageHandler(SayWhyNoWindowOpens);

    QApplication application(argc, argv);
    qInstallMessageHandler(before);
    // No display name: Qt would append it to every window title.
    QApplication::setApplicationName("bytequill");
    QApplication::setApplicationVersion(BYTEQUILL_VERSION);
    const QString file = FileToOpen(application);
    QGuiApplication::setDesktopFileName(kApplicationId);
    QApplication::setWindowIcon(QIcon::fromTheme(kApplicationId, QIcon(":/bytequill.png")));
    bq::TForm1 form;
    form.show();
    if (!file.isEmpty()) QTimer::singleShot(0, &form, [&] { form.OpenFile(file.toStdString()); });
    return QApplication::exec();
}
