// The manifest's JSON reader on any text: it gives jobs or refuses with a
// message that says where, never anything else; every job it gives has an
// output and a name; and the jobs written back as JSON read back as the
// same jobs.
#include <string>
#include <vector>

#include "bytequill/errors.h"
#include "cli/manifest.h"
#include "cli/report.h"
#include "fuzz/fuzz_support.h"

namespace {

using bq::fuzz::Require;

std::string List(const std::vector<std::string>& strings) {
    std::string json = "[";
    for (const std::string& text : strings)
        json += (json.size() > 1 ? "," : "") + bq::cli::JsonString(text);
    return json + "]";
}

std::string Manifest(const std::vector<bq::cli::TManifestJob>& jobs) {
    std::string json = "{\"jobs\":[";
    for (size_t k = 0; k < jobs.size(); ++k)
        json += std::string(k == 0 ? "" : ",") + "{\"name\":" + bq::cli::JsonString(jobs[k].name) +
                ",\"inputs\":" + List(jobs[k].inputs) + ",\"options\":" + List(jobs[k].options) +
                ",\"outputs\":" + List(jobs[k].outputs) + "}";
    return json + "]}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bq;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<cli::TManifestJob> jobs;
    try {
        jobs = cli::ParseManifest(text, "m.json");
    } catch (const Exception& error) {
        Require(error.Message().starts_with("m.json:"), "a refusal names the manifest");
        return 0;
    }
    for (const cli::TManifestJob& job : jobs)
        Require(!job.outputs.empty() && !job.name.empty(), "a job has an output and a name");
    // Written back (invalid UTF-8 becomes U+FFFD there), read, and written
    // again: the same text.
    const std::string written = Manifest(jobs);
    std::vector<cli::TManifestJob> again;
    try {
        again = cli::ParseManifest(written, "m.json");
    } catch (const Exception&) {
        Require(false, "the jobs written back read back");
    }
    Require(again.size() == jobs.size(), "as many jobs read back");
    Require(Manifest(again) == written, "the jobs written back read back as the same jobs");
    return 0;
}
