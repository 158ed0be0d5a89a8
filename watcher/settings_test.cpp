/*
 * Checks that parse_settings gives every setting its default from an empty configuration. It also
 * checks that values of the wrong type fall back to the default or are dropped, and that
 * out-of-range values are clamped. Folder connectors are checked too: they are returned as
 * configured when the key is present, and otherwise as a single Desktop connector under the given
 * home.
 */
#include "watcher/settings.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(Settings, ParsedWithTheirDefaults) {
  // Every path default is derived from the home passed in, here "/home/u".
  const WatcherSettings none = parse_settings(ojson::object(), "/home/u");
  EXPECT_TRUE(none.watch_roots.empty());
  EXPECT_EQ(none.output_file, "/home/u/Dropbox/Apps/Ostrel/projects.json");
  EXPECT_EQ(none.port, 8765);
  EXPECT_EQ(none.debounce_seconds, 2);
  EXPECT_EQ(none.max_depth, 4);
  EXPECT_EQ(none.periodic_rescan_minutes, 15);
  EXPECT_FALSE(none.sync_tags);
  EXPECT_FALSE(none.open_folder_on_move);
  EXPECT_EQ(none.inbox.organisation, "readiness");
  EXPECT_EQ(none.inbox.excluded_patterns, (std::vector<std::string>{".*", "README.md"}));
  ASSERT_EQ(none.folder_connectors.size(), 1u);
  EXPECT_EQ(none.folder_connectors[0].path, "/home/u/Desktop");
  EXPECT_EQ(none.primary_inbox(), "/home/u/Dropbox/.in");

  const ojson config = {
      {"watch_dirs", {"~/Dropbox", "/abs/Work", "~", 7, "~user/x", "/home/u/Dropbox/"}},
      {"output_file", 12},
      {"websocket_port", 9001},
      {"debounce_seconds", -3},
      {"max_depth", 2},
      {"periodic_rescan_minutes", 0.5},
      {"sync_metadata_to_finder_tags", true},
      {"open_folder_on_move", true},
      {"inbox_organisation", "flat"},
      {"inbox_excluded_patterns", "not a list"},
      {"folder_connectors",
       {{{"id", "off"}, {"path", "/d"}, {"enabled", false}},
        {{"id", "nopath"}},
        "not an object",
        {{"id", "dl"}, {"path", "/dl"}}}}};
  const WatcherSettings s = parse_settings(config, "/home/u");
  // "~user/x" is kept literally, and "/home/u/Dropbox/" is dropped because it equals the expanded
  // "~/Dropbox".
  EXPECT_EQ(s.watch_roots,
            std::vector<fs::path>({"/home/u/Dropbox", "/abs/Work", "/home/u", "~user/x"}));
  EXPECT_EQ(s.output_file, "/home/u/Dropbox/Apps/Ostrel/projects.json");  // not a path
  EXPECT_EQ(s.port, 9001);
  // A negative debounce of -3 is clamped to 0.
  EXPECT_EQ(s.debounce_seconds, 0);
  EXPECT_EQ(s.max_depth, 2);
  // A fraction of a minute is kept as given, not rounded.
  EXPECT_EQ(s.periodic_rescan_minutes, 0.5);
  EXPECT_TRUE(s.sync_tags);
  EXPECT_TRUE(s.open_folder_on_move);
  EXPECT_EQ(s.inbox.organisation, "flat");
  // A pattern setting that is not a list gives an empty list, not the two default patterns.
  EXPECT_TRUE(s.inbox.excluded_patterns.empty());
  // Only "not an object" is dropped, so "off" and "nopath" remain; of the three, only "dl" is both
  // enabled and has a path.
  EXPECT_EQ(s.folder_connectors.size(), 3u);
  EXPECT_EQ(s.enabled_connector_folders(), std::vector<fs::path>{"/dl"});
}

TEST(Settings, FolderConnectorsConfig) {
  const ojson configured = {{"folder_connectors", ojson::array()}};
  // A configured empty array is returned as it is rather than replaced by the fallback.
  EXPECT_EQ(get_folder_connectors_config(configured, "/h"), ojson::array());
  const ojson fallback = get_folder_connectors_config(ojson::object(), "/h");
  // Comparing the printed text pins the member order of the fallback connector as well as its
  // values.
  EXPECT_EQ(fallback.dump(),
            R"([{"id":"desktop","label":"Desktop","path":"/h/Desktop","enabled":true,)"
            R"("recursive":false,"include_patterns":[],"exclude_patterns":[".*"]}])");
}

}  // namespace
}  // namespace ostrel
