// Replays the fuzzers' seed corpus and every input that once broke a fuzzer
// (fuzz/regressions/<target>/) through the very same harnesses, built here without
// libFuzzer, so that an old crash cannot come back in an ordinary test run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>

#include "temp_dir.h"

extern "C" int fuzzUrlDecode(const std::uint8_t*, std::size_t);
extern "C" int fuzzContentDocument(const std::uint8_t*, std::size_t);
extern "C" int fuzzListPage(const std::uint8_t*, std::size_t);
extern "C" int fuzzClientApi(const std::uint8_t*, std::size_t);
extern "C" int fuzzProxyLine(const std::uint8_t*, std::size_t);

namespace kelvara::reliability {
namespace {

namespace fs = std::filesystem;

struct Harness {
    std::string target;
    int (*entry)(const std::uint8_t*, std::size_t);
};

// ctest shows the parameter; the target's name says more than its bytes.
void PrintTo(const Harness& harness, std::ostream* out)
{
    *out << harness.target;
}

class FuzzInputs : public ::testing::TestWithParam<Harness> {};

TEST_P(FuzzInputs, ReplayWithoutFault)
{
    const auto& harness = GetParam();
    int replayed = 0;
    for (const char* folder : {"regressions", "corpus"}) {
        const fs::path dir = fs::path(KELVARA_FUZZ_DIR) / folder / harness.target;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            SCOPED_TRACE(entry.path().string());
            const std::string bytes = testsupport::readFile(entry.path());
            EXPECT_EQ(
                harness.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                0);
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no seed inputs for " << harness.target;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs,
                         ::testing::Values(Harness{"fuzz_url_decode", fuzzUrlDecode},
                                           Harness{"fuzz_content_document", fuzzContentDocument},
                                           Harness{"fuzz_list_page", fuzzListPage},
                                           Harness{"fuzz_client_api", fuzzClientApi},
                                           Harness{"fuzz_proxy_line", fuzzProxyLine}),
                         [](const auto& test) { return test.param.target; });

} // namespace
} // namespace kelvara::reliability
