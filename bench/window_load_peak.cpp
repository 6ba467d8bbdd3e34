// Peak memory of one load in the window: a 45-byte Intel HEX file whose one
// byte lies at ADDRESS (0x10000000 unless given) spans an image of that size.
// Prints the image, the growth of the process's peak resident memory over
// the load, and that growth against the image.
#include <sys/resource.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "window/u1.h"

namespace {

class TFixedDialog : public bq::TFileDialog {
  public:
    explicit TFixedDialog(std::string name) { SetFileName(std::move(name)); }
    bool Execute() override { return true; }
};

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t address =
        argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 0x10000000u;
    const std::string path =
        (std::filesystem::temp_directory_path() / "bytequill-window-peak.hex").string();
    {
        char text[128];
        const unsigned high = address >> 16, low = address & 0xFFFF;
        const unsigned sum4 = (0x100 - ((2 + 4 + (high >> 8) + (high & 0xFF)) & 0xFF)) & 0xFF;
        const unsigned sum0 = (0x100 - ((1 + (low >> 8) + (low & 0xFF) + 0x41) & 0xFF)) & 0xFF;
        std::snprintf(text, sizeof text, ":02000004%04X%02X\r\n:01%04X0041%02X\r\n:00000001FF\r\n",
                      high, sum4, low, sum0);
        std::ofstream(path, std::ios::binary) << text;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bq::KeepNoSettings();
    QApplication application(argc, argv);
    bq::TFormEnvironment environment;
    environment.openDialog = std::make_unique<TFixedDialog>(path);
    environment.saveDialog = std::make_unique<TFixedDialog>(path + ".out");
    environment.showError = [](const std::string& message) {
        std::fprintf(stderr, "error: %s\n", message.c_str());
    };
    bq::TForm1 form(std::move(environment));
    const double before = PeakMiB();
    form.Button1Click();
    const double growth = PeakMiB() - before;
    const double image = static_cast<double>(form.Image().End()) / (1 << 20);
    std::printf(
        "image %.1f MiB, peak grew by %.1f MiB: %.3f x the image (goal: at most 1.1 x + 16 MiB)\n",
        image, growth, image > 0 ? growth / image : 0.0);
    std::filesystem::remove(path);
    return 0;
}
