/*
 * Adds two SQL functions to one connection. k_count is a scalar function that sums word
 * occurrences in title and body through text::countOccurrences. k_hits is an FTS5 auxiliary
 * function that returns the current row's phrase-instance count. The FTS5 API pointer is fetched
 * by binding a pointer to SELECT fts5(?1); when that fails, only k_count is registered.
 */
#include "store/search_functions.h"

#include <sqlite3.h>
#include <string>
#include <string_view>

#include "text/text_match.h"

namespace kelvara::store {

namespace {

// A NULL value gives an empty view. The length comes from sqlite3_value_bytes, called after
// sqlite3_value_text so that it counts the UTF-8 bytes without the terminator.
std::string_view textOf(sqlite3_value* value)
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!data)
        return {};
    return {data, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void countWords(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    // Fewer than two arguments is an SQL error. With exactly two there are no words, the loop does
    // not run, and the result is 0.
    if (argc < 2) {
        sqlite3_result_error(context, "k_count needs a title, a body and words", -1);
        return;
    }
    const std::string_view title = textOf(argv[0]);
    const std::string_view body = textOf(argv[1]);
    sqlite3_int64 total = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string_view word = textOf(argv[i]);
        const std::size_t found =
            text::countOccurrences(title, word) + text::countOccurrences(body, word);
        // Every word must occur somewhere: the first word found in neither text ends the call with
        // 0. For example, counts of 2 and 0 give 0, while counts of 2 and 3 give 5.
        if (found == 0) {
            sqlite3_result_int64(context, 0);
            return;
        }
        total += static_cast<sqlite3_int64>(found);
    }
    sqlite3_result_int64(context, total);
}

void phraseHits(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int,
                sqlite3_value**)
{
    int count = 0;
    // xInstCount counts the phrase instances matched in the current row; any error code it returns
    // becomes the function's error.
    const int rc = api->xInstCount(fts, &count);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    sqlite3_result_int(context, count);
}

fts5_api* fts5Of(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // When the prepare fails, as it does without FTS5, nullptr is returned. Otherwise the step
    // writes the API pointer into api through the pointer bound with the type "fts5_api_ptr".
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

} // namespace

void registerSearchFunctions(sqlite3* db)
{
    // An argument count of -1 accepts any number of arguments, and SQLITE_DETERMINISTIC tells
    // SQLite that equal arguments always give equal results.
    sqlite3_create_function_v2(db, "k_count", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               &countWords, nullptr, nullptr, nullptr);
    if (fts5_api* api = fts5Of(db))
        api->xCreateFunction(api, "k_hits", nullptr, &phraseHits, nullptr);
}

} // namespace kelvara::store
