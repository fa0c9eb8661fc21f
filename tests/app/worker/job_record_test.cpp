// The job record's setters and the engine argument vector it builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/worker/application_object.h"

namespace pelmora {
namespace {

// Fills the fixed array, keeps its first count entries as strings, and checks that every slot past
// them is left null.
std::vector<std::string> arguments_of(const ApplicationObject& job) {
    const char* vector[kMaxEngineArguments];
    int count = job.fill_engine_arguments(vector);
    std::vector<std::string> texts(vector, vector + count);
    for (int i = count; i < kMaxEngineArguments; ++i) EXPECT_EQ(vector[i], nullptr);
    return texts;
}

// Twelve entries: the fixed "pelraw -i -v -F", default quality 95 and colour rgb, then "-L" with
// the folder and "-R" with the width; the height 800 is not passed.
TEST(JobRecord, FolderJobBuildsTwelveEntries) {
    ApplicationObject job;
    job.set_folder("/photos/trip");
    job.set_size(1200, 800);
    EXPECT_EQ(arguments_of(job),
              (std::vector<std::string>{"pelraw", "-i", "-v", "-F", "-Q", "95", "-O", "rgb", "-L",
                                        "/photos/trip", "-R", "1200"}));
}

// A single-file job drops "-L" and the folder and puts the file last, after the width, giving
// eleven entries.
TEST(JobRecord, FileJobEndsWithWidthAndFile) {
    ApplicationObject job;
    job.set_folder("/photos");
    job.set_file("/photos/a.jpg");
    job.set_quality(75);
    job.set_colour("yuv");
    job.set_size(640, 0);
    EXPECT_EQ(arguments_of(job),
              (std::vector<std::string>{"pelraw", "-i", "-v", "-F", "-Q", "75", "-O", "yuv", "-R",
                                        "640", "/photos/a.jpg"}));
}

// set_files() returns the number of paths, keeps their order and makes the first one file_path;
// engine_arguments() has no fixed limit.
TEST(JobRecord, SelectedFilesFollowTheWidthInOrder) {
    ApplicationObject job;
    job.set_folder("/photos");
    job.set_size(800, 0);
    EXPECT_EQ(job.set_files({"/photos/c.jpg", "/photos/a.jpg", "/photos/b.jpg"}), 3);
    EXPECT_EQ(job.file_path, "/photos/c.jpg");
    const std::vector<const char*> vector = job.engine_arguments();
    EXPECT_EQ(std::vector<std::string>(vector.begin(), vector.end()),
              (std::vector<std::string>{"pelraw", "-i", "-v", "-F", "-Q", "95", "-O", "rgb", "-R",
                                        "800", "/photos/c.jpg", "/photos/a.jpg", "/photos/b.jpg"}));
    // The fixed array takes them while they fit.
    EXPECT_EQ(arguments_of(job), std::vector<std::string>(vector.begin(), vector.end()));
}

// Entry counts: no files gives a folder job of 12 (the width entry is still there, empty), one
// file gives a single-file job of 11, and n ≥ 2 files give 10 + n.
TEST(JobRecord, FileListsOfEveryLength) {
    struct Case {
        size_t files;
        size_t arguments;  // of engine_arguments()
        int fixed_count;   // of the fixed array: 0 when the list does not fit
    };
    // Nine files (19 entries) still fit the fixed array, ten (20) do not; then
    // fill_engine_arguments() returns 0 and leaves every slot null.
    constexpr Case cases[] = {{0, 12, 12}, {1, 11, 11}, {2, 12, 12},
                              {9, 19, 19}, {10, 20, 0}, {500, 510, 0}};
    for (const Case& c : cases) {
        ApplicationObject job;
        job.set_folder("/f");
        std::vector<std::string> paths;
        for (size_t i = 0; i < c.files; ++i) paths.push_back("/f/" + std::to_string(i) + ".jpg");
        EXPECT_EQ(job.set_files(paths), static_cast<int>(c.files));
        const std::vector<const char*> vector = job.engine_arguments();
        ASSERT_EQ(vector.size(), c.arguments) << c.files;
        if (c.files > 0) {
            // The last entry is the last path given, so the list is passed in order and whole.
            EXPECT_EQ(std::string(vector.back()), paths.back()) << c.files;
        }
        const char* fixed[kMaxEngineArguments];
        EXPECT_EQ(job.fill_engine_arguments(fixed), c.fixed_count) << c.files;
        for (int i = c.fixed_count; i < kMaxEngineArguments; ++i) EXPECT_EQ(fixed[i], nullptr);
    }
}

// set_file() after a list clears the list, and the last entry is file_path's own buffer, not a
// copy; an empty list then clears file_path and the job becomes a folder job, whose ninth entry is
// "-L".
TEST(JobRecord, OneFileAfterAListIsASingleFileJob) {
    ApplicationObject job;
    job.set_files({"/a.jpg", "/b.jpg"});
    job.set_file("/c.jpg");
    EXPECT_TRUE(job.file_paths.empty());
    const std::vector<const char*> vector = job.engine_arguments();
    ASSERT_EQ(vector.size(), 11u);
    EXPECT_EQ(vector.back(), job.file_path.c_str());
    job.set_files({});
    EXPECT_EQ(job.file_path, "");
    EXPECT_EQ(std::string(job.engine_arguments()[8]), "-L");
}

// Options come in a fixed order after the colour: -N, -E, -U with the output folder, -L with the
// folder, -Y, -R with the width, and for file jobs the file last. An empty output folder leaves
// out -U.
TEST(JobRecord, ChosenOptionsComeBeforeTheInputs) {
    struct Case {
        bool file;  // a single-file job, else a folder job
        bool no_enlarge;
        const char* output_folder;
        bool subfolders;
        std::vector<std::string> after_colour;  // the vector after "-O", "rgb"
        // Defaults to false so that only the last three rows need to set it.
        bool long_edge = false;
    };
    const Case cases[] = {
        {false, false, "", false, {"-L", "/in", "-R", "800"}},
        {false, true, "", false, {"-N", "-L", "/in", "-R", "800"}},
        {false, false, "/out", false, {"-U", "/out", "-L", "/in", "-R", "800"}},
        {false, false, "", true, {"-L", "/in", "-Y", "-R", "800"}},
        {false, true, "/out", true, {"-N", "-U", "/out", "-L", "/in", "-Y", "-R", "800"}},
        {true, false, "", false, {"-R", "800", "/in/a.jpg"}},
        {true, true, "/out", false, {"-N", "-U", "/out", "-R", "800", "/in/a.jpg"}},
        // Subfolders belong to folder runs only.
        {true, false, "", true, {"-R", "800", "/in/a.jpg"}},
        // The long edge: after "don't enlarge", in folder and file runs.
        {false, false, "", false, {"-E", "-L", "/in", "-R", "800"}, true},
        {false,
         true,
         "/out",
         true,
         {"-N", "-E", "-U", "/out", "-L", "/in", "-Y", "-R", "800"},
         true},
        {true, true, "", false, {"-N", "-E", "-R", "800", "/in/a.jpg"}, true},
    };
    for (const Case& c : cases) {
        ApplicationObject job;
        job.set_folder("/in");
        if (c.file) job.set_file("/in/a.jpg");
        job.set_size(800, 0);
        job.set_no_enlarge(c.no_enlarge);
        job.set_long_edge(c.long_edge);
        job.set_output_folder(c.output_folder);
        job.set_include_subfolders(c.subfolders);
        std::vector<std::string> expected{"pelraw", "-i", "-v", "-F", "-Q", "95", "-O", "rgb"};
        expected.insert(expected.end(), c.after_colour.begin(), c.after_colour.end());
        EXPECT_EQ(arguments_of(job), expected)
            << c.file << c.no_enlarge << c.output_folder << c.subfolders << c.long_edge;
    }
}

// A chosen raw mode comes right after the colour as "-X mode", ahead of -N; setting "skip" or ""
// afterwards removes it again and still returns 1.
TEST(JobRecord, RawModeFollowsTheColour) {
    struct Case {
        bool file;
        std::vector<const char*> modes;  // set one after the other
        std::vector<int> results;
        std::vector<std::string> after_colour;  // the vector after "-O", "rgb"
    };
    const Case cases[] = {
        {false, {}, {}, {"-L", "/in", "-R", "800"}},
        {false, {"decode"}, {1}, {"-X", "decode", "-N", "-L", "/in", "-R", "800"}},
        {true, {"preview"}, {1}, {"-X", "preview", "-N", "-R", "800", "/in/a.nef"}},
        {false, {"decode", "skip"}, {1, 1}, {"-N", "-L", "/in", "-R", "800"}},
        {false, {"preview", ""}, {1, 1}, {"-N", "-L", "/in", "-R", "800"}},
        // A mode the engine does not know is refused; the choice before it stays.
        {false,
         {"preview", "thumb", nullptr},
         {1, -1, -1},
         {"-X", "preview", "-N", "-L", "/in", "-R", "800"}},
    };
    for (const Case& c : cases) {
        ApplicationObject job;
        job.set_folder("/in");
        if (c.file) job.set_file("/in/a.nef");
        job.set_size(800, 0);
        // No enlarging is switched on whenever modes are set, so the rows show that -X comes
        // before -N.
        if (!c.modes.empty()) job.set_no_enlarge(true);
        std::vector<int> results;
        for (const char* mode : c.modes) results.push_back(job.set_raw_mode(mode));
        EXPECT_EQ(results, c.results);
        std::vector<std::string> expected{"pelraw", "-i", "-v", "-F", "-Q", "95", "-O", "rgb"};
        expected.insert(expected.end(), c.after_colour.begin(), c.after_colour.end());
        EXPECT_EQ(arguments_of(job), expected) << c.modes.size();
    }
}

// Entries point into the record's own strings, so the array is valid only while the record lives
// and its strings are unchanged; here they are quality at 5, folder at 9 and width at 11.
TEST(JobRecord, ArgumentsPointIntoTheRecord) {
    ApplicationObject job;
    job.set_folder("/x");
    const char* vector[kMaxEngineArguments];
    job.fill_engine_arguments(vector);
    EXPECT_EQ(vector[5], job.quality_text.c_str());
    EXPECT_EQ(vector[9], job.folder_path.c_str());
    EXPECT_EQ(vector[11], job.width_text.c_str());
}

TEST(JobRecord, FreshRecordDefaults) {
    ApplicationObject job;
    EXPECT_EQ(job.job_id, 0);
    EXPECT_EQ(job.validity_marker, ApplicationObject::kAliveMarker);
    EXPECT_EQ(job.quality_text, "95");
    EXPECT_EQ(job.colour_text, "rgb");
    EXPECT_EQ(job.width_text, "");
    EXPECT_EQ(job.worker, nullptr);
}

// All cases share one record in turn: 1 and 100 are the accepted bounds, and a refused value
// returns -1 and leaves the previously accepted text.
TEST(JobRecord, QualityOutsideRangeKeepsOldText) {
    struct Case {
        int quality;
        int result;
        const char* text;
    };
    constexpr Case cases[] = {{50, 1, "50"}, {0, -1, "50"},   {101, -1, "50"},
                              {1, 1, "1"},   {100, 1, "100"}, {-5, -1, "100"}};
    ApplicationObject job;
    for (const Case& c : cases) {
        EXPECT_EQ(job.set_quality(c.quality), c.result) << c.quality;
        EXPECT_EQ(job.quality_text, c.text) << c.quality;
    }
}

// Each side is set only when it is positive, and the other side keeps its text: 900,-1 sets only
// the width and 0,600 only the height; -1 comes back only when neither side is set.
TEST(JobRecord, SizeSetsOnlyPositiveSides) {
    ApplicationObject job;
    EXPECT_EQ(job.set_size(0, 0), -1);
    EXPECT_EQ(job.width_text, "");
    EXPECT_EQ(job.height_text, "");
    EXPECT_EQ(job.set_size(900, -1), 1);
    EXPECT_EQ(job.set_size(0, 600), 1);
    EXPECT_EQ(job.width_text, "900");
    EXPECT_EQ(job.height_text, "600");
}

// No path is cut, however long: the engine gets it whole and refuses what it cannot take.
TEST(JobRecord, PathsAreKeptWholeAndNullEmpties) {
    using Setter = int (ApplicationObject::*)(const char*);
    // A table of member pointers runs the same checks on the three path setters and their fields.
    struct Case {
        const char* name;
        Setter set;
        std::string ApplicationObject::*field;
    };
    const Case cases[] = {
        {"folder", &ApplicationObject::set_folder, &ApplicationObject::folder_path},
        {"file", &ApplicationObject::set_file, &ApplicationObject::file_path},
        {"output folder", &ApplicationObject::set_output_folder,
         &ApplicationObject::output_folder}};
    const std::string longest = '/' + std::string(5000, 'p');
    for (const Case& c : cases) {
        ApplicationObject job;
        // A 5001-character path is stored whole and appears exactly once in the vector, as the
        // field's own buffer.
        EXPECT_EQ((job.*c.set)(longest.c_str()), 1) << c.name;
        EXPECT_EQ(job.*c.field, longest) << c.name;
        const std::vector<const char*> vector = job.engine_arguments();
        EXPECT_EQ(std::count(vector.begin(), vector.end(), (job.*c.field).c_str()), 1) << c.name;
        // A null path returns -1 and empties the field.
        EXPECT_EQ((job.*c.set)(nullptr), -1) << c.name;
        EXPECT_EQ(job.*c.field, "") << c.name;
    }
    ApplicationObject job;
    const std::vector<std::string> files{longest + "/a.jpg", longest + "/b.jpg"};
    // Long paths in a file list are also passed whole, as the last two entries.
    EXPECT_EQ(job.set_files(files), 2);
    const std::vector<const char*> vector = job.engine_arguments();
    EXPECT_EQ(std::vector<std::string>(vector.end() - 2, vector.end()), files);
}

TEST(JobRecord, ThreadPriorityLevels) {
    struct Case {
        int level;
        int previous;
    };
    constexpr Case cases[] = {{4, 3}, {0, 4}, {6, 0}, {3, 6}, {9, 3}};
    Thread thread;
    // Each call returns the level in force before it, so a fresh Thread starts at 3; after asking
    // for 9 the priority still reads 3, so that level does not take hold.
    for (const Case& c : cases) EXPECT_EQ(thread.set_priority(c.level, 0), c.previous) << c.level;
    EXPECT_EQ(thread.priority(), 3);
}

}  // namespace
}  // namespace pelmora
