// Times searches in process, on an archive a backup made: the benchmark's search figures.
// Usage: kelvara-bench-search ARCHIVE USER_ID REPEAT QUERY...
// Prints tab-separated lines: first "prepare", the texts the full-text index took up (or
// "build" when the archive had to be indexed whole) and the milliseconds that took; then per
// query the query, its hits and the median milliseconds of REPEAT searches.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "engine/archive_search.h"
#include "store/archive.h"
#include "store/search_index.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: kelvara-bench-search ARCHIVE USER_ID REPEAT QUERY...\n";
        return 2;
    }
    try {
        kelvara::store::Archive archive(argv[1]);
        const std::string user = argv[2];
        const int repeat = std::max(1, std::atoi(argv[3]));

        kelvara::store::SearchIndex index(archive);
        const std::string work =
            index.built(user) ? std::to_string(index.pendingCount(user)) : "build";
        const auto start = std::chrono::steady_clock::now();
        if (!kelvara::engine::prepareSearchIndex(archive, user))
            throw std::runtime_error("the index was not prepared");
        std::cout << "prepare\t" << work << '\t' << millisecondsSince(start) << '\n' << std::flush;

        for (int q = 4; q < argc; ++q) {
            const std::string query = argv[q];
            const auto hits = kelvara::engine::searchArchive(archive, user, query, 20);
            std::vector<double> times;
            for (int i = 0; i < repeat; ++i) {
                const auto begin = std::chrono::steady_clock::now();
                kelvara::engine::searchArchive(archive, user, query, 20);
                times.push_back(millisecondsSince(begin));
            }
            std::sort(times.begin(), times.end());
            std::cout << query << '\t' << hits.size() << '\t' << times[times.size() / 2] << '\n'
                      << std::flush;
        }
    } catch (const std::exception& e) {
        std::cerr << "kelvara-bench-search: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
