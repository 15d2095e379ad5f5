#pragma once

#include <optional>
#include <string>

#include "store/archive.h"
#include "store/note_tables.h"

namespace kelvara::store {

// What the last answer for an essay's or diary's picture said about itself, so that a later
// run can ask the service "has it changed?" instead of fetching the picture whole.
struct PictureValidator {
    std::string path; // the file the picture was saved as
    std::string etag; // the answer's ETag as sent; empty: it gave none
};

// In a table of the program's own (K_PictureValidator, created when missing in new and old
// archives alike; the fifteen tables are not touched), one row per item and picture
// location. Every call throws kelvara::Error with SQLite's text when its statement fails.
class PictureValidators {
public:
    explicit PictureValidators(Archive& archive);

    // Replaces what is kept for the picture at `location` of the essay or diary `itemId`.
    void remember(NoteKind kind, const std::string& itemId, const std::string& location,
                  const PictureValidator& validator);
    std::optional<PictureValidator> find(NoteKind kind, const std::string& itemId,
                                         const std::string& location);

private:
    Archive& m_archive;
};

} // namespace kelvara::store
