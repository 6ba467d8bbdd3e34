/*
 * Shared parts of a save: names for the writer's own files and their parsing, a process-wide count
 * of who needs the stop handlers, and long calls run beside a progress callback. The count and its
 * mutex are the only state shared between threads; OwnFileOf reads back the names that OwnFileName
 * makes.
 */
#include "platform/save_steps.h"

#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <utility>

namespace bq::save_steps {

namespace {

constexpr std::string_view kOwnPrefix = ".bytequill-";

// How many writes hold the stop handlers.
std::mutex& HandlersMutex() {
    static std::mutex mutex;
    return mutex;
}
// Touched only under HandlersMutex(), which also covers INSTALL and REMOVE, so that one cannot
// overtake the other.
int& HandlersHeld() {
    static int holders = 0;
    return holders;
}

}  // namespace

TStopHandlersHeld::TStopHandlersHeld(bool wanted, void (*install)(), void (*remove)()) {
    if (!wanted) return;
    const std::lock_guard<std::mutex> lock(HandlersMutex());
    // Two writes at once take the count from 0 to 2, and only the first installs.
    if (HandlersHeld()++ == 0) install();
    FRemove = remove;
}

TStopHandlersHeld::TStopHandlersHeld(TStopHandlersHeld&& other) noexcept
    : FRemove(std::exchange(other.FRemove, nullptr)) {}

TStopHandlersHeld& TStopHandlersHeld::operator=(TStopHandlersHeld&& other) noexcept {
    // What this object held passes to OTHER, whose destructor gives it up.
    std::swap(FRemove, other.FRemove);
    return *this;
}

TStopHandlersHeld::~TStopHandlersHeld() {
    if (FRemove == nullptr) return;
    const std::lock_guard<std::mutex> lock(HandlersMutex());
    if (--HandlersHeld() == 0) FRemove();
}

std::string OwnFileName(const std::string& folder, char separator, uint32_t process,
                        std::string_view kind) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::string name = folder + separator + std::string(kOwnPrefix) + std::to_string(process) + "-";
    for (int i = 0; i < 6; ++i) name += kDigits[random() % 36];
    return name + "." + std::string(kind);
}

std::optional<TOwnFile> OwnFileOf(std::string_view name) {
    if (!name.starts_with(kOwnPrefix)) return std::nullopt;
    const std::string_view rest = name.substr(kOwnPrefix.size());
    const size_t dash = rest.find('-');
    const size_t dot = rest.rfind('.');
    // ".bytequill-4711-a1b2c3.tmp" gives 4711 and "tmp"; ".bytequill-1000" has no second dash and
    // gives none. At most nine digits keep the number within uint32_t and stoul from throwing.
    if (dash == 0 || dash == std::string_view::npos || dot == std::string_view::npos || dash > 9 ||
        rest.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::string_view kind = rest.substr(dot + 1);
    if (kind != "tmp" && kind != "new" && kind != "bak") return std::nullopt;
    return TOwnFile{static_cast<uint32_t>(std::stoul(std::string(rest.substr(0, dash)))),
                    std::string(kind)};
}

int WhileTelling(const std::function<int()>& work, int64_t size, const TCopyProgress& progress) {
    if (!progress) return work();
    // The async policy is needed: a deferred task would never become ready, and the loop below
    // would not end.
    auto done = std::async(std::launch::async, work);
    try {
        while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            progress(size, size);
    } catch (...) {
        done.wait();
        throw;
    }
    return done.get();
}

}  // namespace bq::save_steps
