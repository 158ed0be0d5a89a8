// create_workspace, launch_refine_workspace and open_in_cursor: editor workspace files for
// projects, opened through the platform's editor launcher.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <variant>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "watcher/prompts/prompt_messages.h"

namespace ostrel {

namespace {

// Exactly six hex digits with no '#'; the caller strips any leading '#' characters first.
bool is_hex_colour(const std::string& text) {
  return text.size() == 6 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The project a client names: its canonical folder, or the failure message.
std::variant<fs::path, std::string> client_project(const std::string& path, RequestContext& ctx) {
  // An empty path and a path that is not a directory get the same message; only then is the folder
  // matched against the known projects, and its canonical form is returned.
  std::error_code ec;
  if (path.empty() || !fs::is_directory(path, ec))
    return std::string("Project path does not exist");
  auto project = ctx.paths().project(path);
  if (!project) return "Not a known project: " + path;
  return *project;
}

// Opens a file in the editor; which program did, or null. A failure is only logged.
ojson open_in_editor(RequestContext& ctx, const fs::path& target, const std::string& what) {
  // With no launcher the reply's editor field is null, and creating the file still counts as a
  // success.
  if (!ctx.platform.editor) return nullptr;
  EditorLauncher::Opened opened = ctx.platform.editor->open(target);
  if (opened.error) {
    log_warning("Could not open " + what + " in " + opened.program + ": " + *opened.error);
    return nullptr;
  }
  log_info("Opened " + target.string() + " with " + opened.program);
  return opened.program;
}

// The agent as the editor's terminal runs it: a command line, so only a plain program name.
std::string agent_for_shell(const std::string& configured) {
  // Only letters, digits and - _ . / pass, so a configured command holding spaces, quotes or shell
  // characters falls back to the default agent name instead of being pasted into the task's
  // command line.
  bool plain =
      !configured.empty() && std::all_of(configured.begin(), configured.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/';
      });
  return plain ? configured : "claude";
}

// One editor task that starts the agent in the project folder in a panel of its own; runOn
// folderOpen makes it start as soon as the workspace opens, with no click.
ojson refine_task(const std::string& label, const std::string& command, const fs::path& project) {
  ojson task = ojson::object();
  task["label"] = label;
  task["type"] = "shell";
  task["command"] = command;
  task["options"] = {{"cwd", project.string()}};
  task["presentation"] = {{"reveal", "always"}, {"panel", "dedicated"}};
  task["runOptions"] = {{"runOn", "folderOpen"}};
  return task;
}

}  // namespace

// Writes <folder>.code-workspace into a known project with the chosen colour, opens it when a
// launcher exists, and asks for a scan afterwards.
HandlerResult handle_create_workspace(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("create_workspace_result");
  auto project = client_project(json_string(request, "project_path"), ctx);
  if (auto* message = std::get_if<std::string>(&project)) {
    return failure(std::move(reply), {{"message", *message}});
  }
  const fs::path folder = std::get<fs::path>(project);
  const std::string sent = json_string(request, "colour");
  std::string colour = sent;
  // Strips every leading '#': "##ff00aa" becomes "ff00aa", and a lone "#" becomes empty and then
  // fails the hex check.
  colour.erase(0, colour.find_first_not_of('#') == std::string::npos
                      ? colour.size()
                      : colour.find_first_not_of('#'));
  if (!is_hex_colour(colour)) {
    // The message quotes the value as sent, before stripping.
    return failure(std::move(reply), {{"message", "Invalid colour format: " + sent}});
  }
  // Named after the project folder, e.g. /p/acme gives acme.code-workspace; its one folder entry
  // "." is relative to the file.
  const std::string name = folder.filename().string() + ".code-workspace";
  ojson workspace = ojson::object();
  workspace["folders"] = ojson::array({{{"path", "."}}});
  workspace["settings"] = {{"peacock.color", colour}};
  // Exclusive creation never overwrites a workspace the user already has; an existing file is
  // reported by name rather than logged as an error.
  CreateOutcome created = create_file_exclusive(folder / name, workspace.dump(2));
  if (created.status == CreateStatus::exists) {
    return failure(std::move(reply),
                   {{"message", "Workspace file already exists"}, {"workspace_file", name}});
  }
  if (created.status == CreateStatus::failed) {
    log_error("Error creating workspace: " + created.error);
    return failure(std::move(reply), {{"message", created.error}});
  }
  log_info("Created workspace file: " + (folder / name).string());
  ojson editor = open_in_editor(ctx, folder / name, "workspace");
  reply["success"] = true;
  reply["workspace_file"] = name;
  reply["project_path"] = folder.string();
  reply["colour"] = colour;
  reply["message"] = "Workspace file created successfully";
  reply["editor"] = editor;
  return HandlerResult::of(std::move(reply)).then(FollowUp::scan());
}

HandlerResult handle_launch_refine_workspace(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("launch_refine_workspace_result");
  auto project = client_project(json_string(request, "project_path"), ctx);
  if (auto* message = std::get_if<std::string>(&project)) {
    return failure(std::move(reply), {{"message", *message}});
  }
  const fs::path folder = std::get<fs::path>(project);
  // The file's tasks run commands when the editor opens it: it goes into a folder of our own that
  // nobody else can write to, never under a name another user could plant first.
  std::string pattern = (fs::temp_directory_path() / "ostrel-refine-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder for the owner only; pattern then
  // holds the real folder path used below.
  if (!::mkdtemp(pattern.data())) {
    std::string error = std::strerror(errno);
    log_error("Error creating refine workspace: " + error);
    return failure(std::move(reply), {{"message", error}});
  }
  const fs::path file =
      fs::path(pattern) / ("refine-" + folder.filename().string() + ".code-workspace");
  const std::string agent = agent_for_shell(ctx.settings().agent_command);
  ojson workspace = ojson::object();
  // An absolute path, because the file lives outside the project.
  workspace["folders"] = ojson::array({{{"path", folder.string()}}});
  workspace["settings"] = {{"peacock.color", "#9B59B6"}};
  // Two tasks, both run on opening, each calling the same agent's /refine command, once plain and
  // once with complex-first.
  workspace["tasks"] = {
      {"version", "2.0.0"},
      {"tasks",
       ojson::array(
           {refine_task("Refine (simplest first)",
                        agent + " --dangerously-skip-permissions \"/refine\"", folder),
            refine_task("Refine (complex first)",
                        agent + " --dangerously-skip-permissions \"/refine complex-first\"",
                        folder)})}};
  CreateOutcome created = create_file_exclusive(file, workspace.dump(2));
  // Anything but created is a failure, even in a folder just made; an empty error then reads "File
  // exists".
  if (created.status != CreateStatus::created) {
    log_error("Error creating refine workspace: " + created.error);
    return failure(std::move(reply),
                   {{"message", created.error.empty() ? "File exists" : created.error}});
  }
  ojson editor = open_in_editor(ctx, file, "refine workspace");
  reply["success"] = true;
  reply["workspace_file"] = file.string();
  reply["project_path"] = folder.string();
  reply["message"] = "Refine workspace created and opened";
  reply["editor"] = editor;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_open_in_cursor(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("open_in_cursor_result");
  const std::string path = json_string(request, "path");
  reply["path"] = path;
  std::error_code ec;
  // Checked before canonical_form, so a path that does not exist fails with its own message.
  if (path.empty() || !fs::exists(path, ec))
    return failure(std::move(reply), {{"error", "Path not found"}});
  // A project folder, a workspace file right in one, or an item (a task, an inbox or connector
  // entry). A workspace's tasks run on opening, so a workspace file from anywhere else is not
  // opened.
  fs::path target = canonical_form(path);
  const bool workspace = target.extension() == ".code-workspace";
  // The project lookup is given the path as sent; a workspace file can pass only through the next
  // check.
  bool allowed = ctx.paths().project(path).has_value();
  // Only a regular file whose immediate parent is a project passes, e.g.
  // /p/acme/acme.code-workspace when /p/acme is a project; a copy anywhere else does not.
  if (!allowed && workspace && fs::is_regular_file(target, ec)) {
    allowed = ctx.paths().is_project(target.parent_path());
  }
  // Item lookup is kept for paths that are not workspace files, so a workspace file placed inside
  // a task folder is still refused.
  if (!allowed && !workspace) allowed = ctx.paths().item(path).has_value();
  if (!allowed) return failure(std::move(reply), {{"error", "Not a project, task or inbox item"}});
  if (!ctx.platform.editor) return failure(std::move(reply), {{"error", "No editor available"}});
  EditorLauncher::Opened opened = ctx.platform.editor->open(target);
  // The program is reported even when opening fails, so the client can say which editor failed.
  reply["editor"] = opened.program;
  if (opened.error) return failure(std::move(reply), {{"error", *opened.error}});
  log_info("Opened " + target.string() + " with " + opened.program);
  reply["success"] = true;
  return HandlerResult::of(std::move(reply));
}

}  // namespace ostrel
