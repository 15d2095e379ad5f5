#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/ordered_fetches.h"

namespace kelvara::engine {

// An image pass's use of the fetch pool: images fetched ahead into temporary files (small
// ones kept in memory until take() writes them), taken by the pass in the order it queued
// them (see OrderedFetches).
class ImageFetchQueue {
public:
    struct Result {
        bool failed = false;     // the fetch failed; the file is gone
        std::string error;       // why it failed
        std::uintmax_t size = 0; // bytes in the file
        std::string head;        // its first bytes
        std::string sha256;      // its digest, when the run keeps digests
        std::string etag;        // the answer's ETag; empty without one
        // The service said the kept copy is unchanged: no file was made; size, head and
        // digest are the kept copy's.
        bool notModified = false;
    };

    // A copy of the image already in the backup, still matching its recorded digest: the
    // fetch only asks whether it changed.
    struct Kept {
        std::string path;
        std::string sha256; // as recorded
        std::string etag;   // of the answer that brought it; empty: none
    };

    explicit ImageFetchQueue(FetchPool& pool);
    // Drops the fetches not begun, waits for those in transfer and removes every file no
    // one took.
    ~ImageFetchQueue();
    ImageFetchQueue(const ImageFetchQueue&) = delete;
    ImageFetchQueue& operator=(const ImageFetchQueue&) = delete;

    // Queues the fetch of `address` into `file`; returns its number, from 0 in call order.
    std::size_t add(const std::string& address, const std::string& file,
                    std::optional<Kept> kept = std::nullopt);

    // Waits for the fetch, or makes it when no worker began it; the file then belongs to
    // the caller.
    Result take(std::size_t number);
    // After take(): fetches the image again, whole, on this thread; for a kept copy that was
    // written over since it was asked about. The file then belongs to the caller.
    Result fetchWhole(std::size_t number);

    struct Request {
        std::string address;
        std::string file;
        std::optional<Kept> kept;
    };
    struct Fetched {
        Result result;
        std::optional<std::string> body; // kept in memory; its file is written by take()
    };

private:
    FetchPool& m_pool;
    OrderedFetches<Request, Fetched> m_fetches;
};

} // namespace kelvara::engine
