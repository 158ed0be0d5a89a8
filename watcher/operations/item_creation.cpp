// create_inbox_item and create_project.
#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "core/encoding.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/slug.h"
#include "core/task_text.h"
#include "core/utf8_text.h"
#include "watcher/operations/item_operations.h"

namespace ostrel {

namespace {

// Every refusal of handle_create_inbox_item goes through here, so the reply type stays
// "create_inbox_item_result" and the message sits under "error".
HandlerResult create_item_failure(const std::string& error) {
  return failure(make_reply("create_inbox_item_result"), {{"error", error}});
}

// Only "png", "jpg" and "jpeg" pass through unchanged; anything else, e.g. "gif", becomes "png".
// The image file's extension therefore comes from a fixed set and never from client text.
std::string image_extension(const std::string& requested) {
  if (requested == "png" || requested == "jpg" || requested == "jpeg") return requested;
  return "png";
}

// The `.in` of an accepted project, created when absent; it must stay inside the project.
std::optional<fs::path> ensure_inbox(const fs::path& project, std::string* error) {
  fs::path in_dir = project / ".in";
  std::error_code ec;
  fs::create_directories(in_dir, ec);
  if (ec) {
    *error = ec.message() + ": " + in_dir.string();
    return std::nullopt;
  }
  // The check runs after the folder is created or found, so a `.in` that already existed before
  // this request is checked as well.
  if (!lexically_within(canonical_form(in_dir), project)) {
    *error = "The project's .in folder lies outside the project: " + in_dir.string();
    return std::nullopt;
  }
  return in_dir;
}

}  // namespace

// Reads and validates the request, picks the title and slug, decodes any image, and only then
// creates files. Without an image it writes one markdown file; with an image it writes a folder
// holding the image and a README.md. On success the reply carries the path and filename and asks
// for a broadcast.
HandlerResult handle_create_inbox_item(const ojson& request, RequestContext& ctx) {
  std::string title = trim(json_string(request, "title"));
  std::string project_path = json_string(request, "project_path");
  std::optional<std::string> body;
  if (request.contains("body") && request["body"].is_string())
    body = request["body"].get<std::string>();
  std::optional<std::string> image_data;
  if (request.contains("image_data") && request["image_data"].is_string()) {
    image_data = request["image_data"].get<std::string>();
  }
  std::string image_type = json_string(request, "image_type", "png");

  // The title is checked before the project path, so a request missing both reports "Title is
  // required".
  if (title.empty()) return create_item_failure("Title is required");
  if (project_path.empty()) return create_item_failure("Project path is required");
  auto project = ctx.paths().project(project_path);
  if (!project) return create_item_failure("Not a known project: " + project_path);

  // A non-empty first body line replaces the title. With body "  Call Bob  \nabout the invoice",
  // the title becomes "Call Bob" and the slug "call-bob". When there is no newline, find gives
  // npos and substr takes the whole body. A body whose first line is blank keeps the given title.
  if (body) {
    std::string first = trim(body->substr(0, body->find('\n')));
    if (!first.empty()) title = first;
  }
  // slugify can return nothing for a title made only of punctuation: "?!" gives "untitled.md".
  std::string slug = slugify(title);
  if (slug.empty()) slug = "untitled";

  // Decode before anything is created: invalid image data leaves no trace.
  std::optional<std::string> image;
  if (image_data) {
    image = base64_decode(*image_data);
    if (!image) return create_item_failure("Invalid image data");
  }

  std::string error;
  // The inbox folder is created only after every request check has passed, so a refused request
  // changes nothing on disk.
  auto in_dir = ensure_inbox(*project, &error);
  if (!in_dir) return create_item_failure(error);

  fs::path path;
  std::string filename;
  if (!image) {
    // ClashStyle::counter numbers a taken name: a second "Fix: the Login!" becomes
    // fix-the-login-2.md.
    auto placed = create_file_free_name(*in_dir, slug + ".md", new_task_text(title, body),
                                        ClashStyle::counter);
    if (!placed.ok) return create_item_failure(placed.error);
    path = placed.path;
    filename = path.filename().string();
  } else {
    // The image is named after the folder, whose name is known only once it is free.
    auto fill = [&](const fs::path& folder, const std::string& name) {
      std::error_code ec;
      // Whatever the folder already holds is removed before writing. Errors go into ec and are not
      // reported.
      for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove(entry.path(), ec);
      // The image is named after the folder it lands in, so a second "Screen shot" gives
      // screen-shot-2/screen-shot-2.jpg.
      std::string image_name = name + "." + image_extension(image_type);
      if (auto err = write_file_atomic(folder / image_name, *image)) return err;
      // README.md is written after the image and is given the image name, so the task text can
      // refer to the image.
      return write_file_atomic(folder / "README.md", new_task_text(title, body, image_name));
    };
    auto folder = build_folder_free_name(*in_dir, slug, ClashStyle::counter, fill);
    if (!folder.ok) return create_item_failure(folder.error);
    filename = folder.path.filename().string();
    // For a folder item, "filename" is the folder's name, while "path" points at the README.md
    // inside it.
    path = folder.path / "README.md";
  }

  ojson reply = make_reply("create_inbox_item_result");
  reply["success"] = true;
  reply["path"] = path.string();
  reply["filename"] = filename;
  return HandlerResult::of(std::move(reply)).then(FollowUp::broadcast());
}

namespace {

// Same pattern as create_item_failure, but for the "create_project_result" reply.
HandlerResult create_project_failure(const std::string& error) {
  return failure(make_reply("create_project_result"), {{"error", error}});
}

// Written into each new project as <slug>.code-workspace: one folder entry "." and empty settings.
const char* const kWorkspaceFile =
    "{\n\t\"folders\": [\n\t\t{\n\t\t\t\"path\": \".\"\n\t\t}\n\t],\n\t\"settings\": {}\n}\n";

// Builds the CLAUDE.md scaffold text with the project name in bold.
std::string claude_md(const std::string& name) {
  return "# CLAUDE.md\n"
         "\n"
         "This file provides guidance to Claude Code when working with code in this repository.\n"
         "\n"
         "## Project Purpose\n"
         "\n"
         "**" +
         name + "** \xE2\x80\x94 *describe this project's purpose here*\n";
}

}  // namespace

// Validates the name and the first watch root, then builds <root>/<name>/Repos/<slug> with a `.in`
// folder and four scaffold files. Each file is created exclusively, and the reply asks for a scan
// and then a broadcast.
HandlerResult handle_create_project(const ojson& request, RequestContext& ctx) {
  std::string name = trim(json_string(request, "name"));
  if (name.empty()) return create_project_failure("Project name is required");
  const std::vector<fs::path>& roots = ctx.settings().watch_roots;
  // Only the first configured watch root is used. If it is missing, the request fails even when a
  // later root exists.
  if (roots.empty()) return create_project_failure("No watch directory is configured");
  const fs::path& parent = roots.front();
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) {
    return create_project_failure("Watch directory does not exist: " + parent.string());
  }
  std::string slug = slugify(name);
  // The name must slugify to something and pass is_plain_name: "!!!" gives an empty slug, and
  // names such as "..", "a\\b" or one containing NUL are refused.
  if (slug.empty() || !is_plain_name(name)) return create_project_failure("Invalid project name");

  // " My App " is trimmed to "My App" and gives <root>/My App/Repos/my-app.
  fs::path repo = parent / name / "Repos" / slug;
  // A link on the way must not carry the new project out of the watch folder.
  if (!strictly_within(canonical_form(repo), canonical_form(parent))) {
    return create_project_failure("Invalid project name");
  }
  // This early check gives a clear message. The plain mkdir below also fails with EEXIST if the
  // folder appears in between, so an existing repository is never reused.
  if (entry_exists(repo))
    return create_project_failure("Directory already exists: " + repo.string());

  // create_directories is used only for the parents; the repository folder itself is made by mkdir
  // so that its creation is exclusive.
  fs::create_directories(repo.parent_path(), ec);
  if (ec) return create_project_failure(ec.message() + ": " + repo.parent_path().string());
  if (::mkdir(repo.c_str(), 0755) != 0) {
    if (errno == EEXIST)
      return create_project_failure("Directory already exists: " + repo.string());
    return create_project_failure(std::string(std::strerror(errno)) + ": " + repo.string());
  }
  // A `.in` that already exists is accepted; any other mkdir error ends the request.
  if (::mkdir((repo / ".in").c_str(), 0755) != 0 && errno != EEXIST) {
    return create_project_failure(std::string(std::strerror(errno)) + ": " +
                                  (repo / ".in").string());
  }
  const std::pair<std::string, std::string> files[] = {
      {"README.md", "# " + name + "\n\n*Describe this project here.*\n"},
      {"CLAUDE.md", claude_md(name)},
      {slug + ".code-workspace", kWorkspaceFile},
      {".gitignore", "_vibing/\n.DS_Store\n"},
  };
  for (const auto& [file, content] : files) {
    auto created = create_file_exclusive(repo / file, content);
    if (created.status != CreateStatus::created) {
      return create_project_failure(created.error.empty() ? "Could not create " + file
                                                          : created.error);
    }
  }
  log_info("Created project '" + name + "' at " + repo.string());

  ojson reply = make_reply("create_project_result");
  reply["success"] = true;
  reply["path"] = repo.string();
  reply["name"] = name;
  // The new folder holds CLAUDE.md, so the next scan registers it.
  return HandlerResult::of(std::move(reply)).then(FollowUp::scan()).then(FollowUp::broadcast());
}

}  // namespace ostrel
