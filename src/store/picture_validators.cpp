/*
 * Keeps, for each essay or diary picture, the file it was saved as and the ETag it came with, in
 * K_PictureValidator, so that a later download can be made conditional. The constructor creates
 * the table when it is missing. remember upserts a row on the key (Kind, ItemID, Location), and
 * find reads that row back; both go through the archive's named parameters.
 */
#include "store/picture_validators.h"

namespace kelvara::store {

namespace {

const char* kindName(NoteKind kind)
{
    // Every kind other than Essay is written as "diary", so the Kind column holds only these two
    // names; remember and find must map kinds the same way or their rows would not meet.
    return kind == NoteKind::Essay ? "essay" : "diary";
}

} // namespace

PictureValidators::PictureValidators(Archive& archive) : m_archive(archive)
{
    m_archive.exec("CREATE TABLE IF NOT EXISTS K_PictureValidator (Kind TEXT, ItemID TEXT, "
                   "Location TEXT, Path TEXT, ETag TEXT, PRIMARY KEY (Kind, ItemID, Location))");
}

void PictureValidators::remember(NoteKind kind, const std::string& itemId,
                                 const std::string& location, const PictureValidator& validator)
{
    m_archive.exec("insert into K_PictureValidator (Kind, ItemID, Location, Path, ETag) values "
                   "(:kind, :item, :location, :path, :etag) on conflict(Kind, ItemID, Location) "
                   "do update set Path=excluded.Path, ETag=excluded.ETag",
                   {{"kind", kindName(kind)},
                    {"item", itemId},
                    {"location", location},
                    {"path", validator.path},
                    {"etag", validator.etag}});
}

std::optional<PictureValidator> PictureValidators::find(NoteKind kind, const std::string& itemId,
                                                        const std::string& location)
{
    const Rows rows =
        m_archive.query("select Path, ETag from K_PictureValidator where "
                        "Kind=:kind and ItemID=:item and Location=:location",
                        {{"kind", kindName(kind)}, {"item", itemId}, {"location", location}});
    if (rows.empty())
        return std::nullopt;
    // The primary key allows at most one row here. A NULL Path or ETag comes back as an empty
    // string, which find cannot tell apart from an answer that gave no ETag.
    return PictureValidator{rows.front().at(0).value_or(""), rows.front().at(1).value_or("")};
}

} // namespace kelvara::store
