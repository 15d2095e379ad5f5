#include "engine/image_pass.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/essay_folders.h"
#include "engine/resource_type.h"
#include "service/client_api.h"
#include "service/http_client.h"
#include "text/error.h"
#include "text/helpers.h"

namespace kelvara::engine {

namespace fs = std::filesystem;

namespace {

struct PendingImage {
    std::string id;
    std::string location;
    std::string createDate;
};

std::optional<PendingImage> firstPending(RunContext& run, const std::string& select)
{
    const store::Rows rows = run.archive.query(select, {{"uidr", run.userIdReal}});
    if (rows.empty())
        return std::nullopt;
    const store::Row& row = rows.front();
    return PendingImage{row[0].value_or(""), row[1].value_or(""), row[2].value_or("")};
}

std::string lastPart(const std::string& address)
{
    const auto slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(slash + 1);
}

std::string firstTwoBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    char bytes[2] = {};
    in.read(bytes, 2);
    return std::string(bytes, static_cast<std::size_t>(in.gcount()));
}

// Streams the image into a hidden file beside its target and renames it once its type is
// known, so no half-written file ever carries a final name. Returns the path to record.
std::string fetchImage(RunContext& run, const std::string& address, const std::string& folder,
                       const std::string& base, const std::string& id, int& fileNumber,
                       const std::string& fallbackTarget)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return fallbackTarget;
    const fs::path temp = fs::path(folder) / ".kelvara-image.part";
    std::uintmax_t size = 0;
    try {
        service::HttpClient client(service::HttpClient::Kind::Resource, run.config.articleHost,
                                   run.userIdReal, run.timeoutMs);
        size = client.getToFile(address, temp);
    } catch (const std::exception&) {
        fs::remove(temp, ec);
        return fallbackTarget;
    }
    if (size == 0) {
        fs::remove(temp, ec);
        return fallbackTarget;
    }
    std::string target = fallbackTarget;
    const std::string type = recogniseType(firstTwoBytes(temp));
    if (isSavable(type)) {
        target = base + text::SafePathPart(text::SafePathPart(id) + "_" +
                                           std::to_string(fileNumber) + extensionFor(type));
        ++fileNumber;
    }
    fs::rename(temp, target, ec);
    if (ec)
        fs::remove(temp, ec);
    return target;
}

} // namespace

void runImagePass(RunContext& run, const ImagePassKind& kind)
{
    const std::string id = kind.idColumn;
    const std::string select = "select " + id + ",ImageUrl,CreateDate,Status from " + kind.table +
                               " where status=0 and UserIDReal=:uidr order by " + id +
                               " asc limit 1";
    const std::string update = std::string("update ") + kind.table +
                               " set status=:stat,statusCN=:statcn,FileName=:file where " + id +
                               "=:id and ImageUrl=:url";
    int imageNumber = 0;
    int fileNumber = 1;
    // A failing select or update ends the pass; the rows it did not reach stay pending.
    ignoreFailure([&] {
        std::optional<PendingImage> image = firstPending(run, select);
        while (image && run.running() && !run.stopConfirmed()) {
            const std::string address =
                service::api::imageFetchAddress(run.config, image->location);
            const std::string base = monthPath(run.saveRoot, image->createDate, kind.folderName);
            const std::string folder =
                monthFolder(run.saveRoot, image->createDate, kind.folderName);
            std::error_code ec;
            fs::create_directories(folder, ec);
            const std::string fallback = base + text::SafePathPart(lastPart(address));

            ++imageNumber;
            run.status(kind.statusPrefix + std::to_string(imageNumber) + "个");
            run.pump();
            const std::string target =
                fetchImage(run, address, folder, base, image->id, fileNumber, fallback);
            run.pump();

            run.archive.exec(update, {{"stat", "1"},
                                      {"statcn", "已下载"},
                                      {"file", target},
                                      {"id", image->id},
                                      {"url", image->location}});
            std::optional<PendingImage> next = firstPending(run, select);
            // A row the update could not reach would come back for ever.
            if (next && next->id == image->id && next->location == image->location)
                break;
            image = std::move(next);
        }
    });
}

} // namespace kelvara::engine
