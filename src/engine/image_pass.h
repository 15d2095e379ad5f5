#pragma once

#include <string>

#include "engine/run_context.h"
#include "engine/stage_result.h"
#include "engine/written_files.h"
#include "store/note_tables.h"

namespace kelvara::engine {

// What differs between the essay and the diary image pass.
struct ImagePassKind {
    store::NoteKind rows;     // whose image rows
    const char* folderName;   // "Essay"
    const char* statusPrefix; // "正在下载随笔图片：第"
    const char* fileKind;     // what the saved pictures belong to: kEssayFiles
};

inline constexpr ImagePassKind kEssayImages{store::NoteKind::Essay, "Essay", "正在下载随笔图片：第",
                                            kEssayFiles};
inline constexpr ImagePassKind kDiaryImages{store::NoteKind::Diary, "Diary", "正在下载日记图片：第",
                                            kDiaryFiles};

// Fetches every pending image of the user, one row at a time from the archive, and marks
// each row done whose file it saved; a row whose fetch or file failed stays pending and is
// not tried again in this pass. Ends when every row was tried, the run is stopped, or a
// select or update fails (so a row is never tried twice in one pass).
// Returns the pictures saved and those that could not be (failed fetch, empty answer, no
// folder); the reason of each of the latter is recorded, and that of a saved one cleared.
Tally runImagePass(RunContext& run, const ImagePassKind& kind);

} // namespace kelvara::engine
