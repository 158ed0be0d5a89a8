/*
 * Builds prompts for a local Ollama server, sends them through generate with retries, and turns
 * the model's free text back into a routing or addressability answer. is_available queries GET
 * /api/tags once and caches the result, and each classify call checks it before generating. The
 * classify_project that takes a list returns early on an empty list, before any network call.
 * Replies pass through json_object_in_text; read_project_reply then maps the named project onto
 * the given list, and read_addressability_reply fills in defaults. build_project_context assembles
 * the list from the filter file's targets and the registry's descriptions, for set_projects or the
 * three-argument classify_project.
 */
#include "router/ollama_classifier.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/log.h"
#include "core/utf8_text.h"
#include "core/filter_file.h"
#include "core/filter_matcher.h"
#include "router/project_registry.h"

namespace ostrel {

namespace {

// Formats a retry wait for the log with one decimal place, e.g. a wait of 1.37 seconds is logged
// as "1.4".
std::string one_decimal(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// A fenced reply keeps only the lines between its first fence and the next line that is a fence.
std::string unfence(const std::string& text) {
  // Text that does not start with a fence is returned unchanged. For "```json\n{\"a\":1}\n```" the
  // result is "{\"a\":1}\n": the opening line and its language tag are dropped, each kept line
  // gains a newline, and a missing closing fence keeps everything to the end.
  if (text.rfind("```", 0) != 0) return text;
  std::size_t start = text.find('\n');
  // A lone fence with no newline has no body, so the result is empty.
  if (start == std::string::npos) return "";
  std::string out;
  std::size_t pos = start + 1;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Strips a carriage return so that a closing fence written with CRLF line ends still equals
    // the fence.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "```") break;
    out += line + "\n";
    pos = end + 1;
  }
  return out;
}

// The end of the balanced object that starts at `open`, strings and escapes respected.
std::size_t object_end(const std::string& text, std::size_t open) {
  // Depth counts only braces outside strings, so a "}" inside a JSON string does not close the
  // object. escaped records a preceding backslash, so \" does not end a string. The first
  // character is the '{' at open, so depth starts at 1, and the matching close brings it back to
  // 0.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i;
    }
  }
  // The braces stay unbalanced to the end of the text, so no object starts here.
  return std::string::npos;
}

// Anything other than "high" or "medium", including an empty or unexpected confidence, gets the
// same mark as low.
std::string emoji_for(const std::string& confidence) {
  if (confidence == "high") return "\U0001F7E2";
  if (confidence == "medium") return "\U0001F7E0";
  return "\U0001F534";
}

// Keeps the task (addressable) at low confidence with category unknown. The reason goes into the
// reasoning text, so callers can tell an unavailable server from a failed call.
AddressabilityAnswer fallback_answer(const std::string& reason) {
  return {true,
          "low",
          emoji_for("low"),
          "unknown",
          "LLM classification unavailable (" + reason + ")",
          "fallback"};
}

// Searched in this order when a reply holds no JSON object, so the first category word found wins.
// "unknown" is absent because it is the default.
const char* const kCategories[] = {"research", "documentation", "technical", "analysis", "planning",
                                   "data",     "communication", "physical",  "event"};

std::string project_prompt(std::string_view title, std::string_view content,
                           const std::vector<LlmProject>& projects) {
  // Lists only the first 40 projects, each description cut by utf8_prefix to 100. A project
  // without a description is listed by name alone, e.g. "- beta".
  std::string list;
  for (std::size_t i = 0; i < projects.size() && i < 40; ++i) {
    const LlmProject& p = projects[i];
    list += "- " + p.name;
    if (!p.description.empty()) list += ": " + utf8_prefix(p.description, 100);
    list += "\n";
  }
  std::string task(title);
  // With empty content the task is just the title; otherwise a utf8_prefix of 500 of the content
  // follows as an excerpt.
  if (!content.empty()) task += "\n\nContent excerpt:\n" + utf8_prefix(content, 500);
  return "You route tasks and notes to the software project they belong to.\n\n"
         "Projects:\n" +
         list + "\nTask: \"" + task +
         "\"\n\n"
         "Which project is this task most relevant to? Answer 'none' when no project fits. Be "
         "conservative: match only when the task is clearly related to the project.\n\n"
         "Respond with only a JSON object of this shape and nothing else:\n"
         "{\"project\": \"project-name-or-none\", \"confidence\": \"high\"/\"medium\"/\"low\", "
         "\"reasoning\": \"brief explanation\"}";
}

std::string addressability_prompt(std::string_view title) {
  return "You are a task classifier. Decide whether an AI assistant can help with a task, how "
         "confident you are, and the task's category.\n\n"
         "Categories:\n"
         "- research: investigating, learning, exploring\n"
         "- documentation: writing, summarising, explaining, listing\n"
         "- technical: coding, building, implementing, debugging, configuring\n"
         "- analysis: analysing, evaluating, reviewing, comparing\n"
         "- planning: planning, designing, outlining, proposing\n"
         "- data: processing, converting, transforming, organising data\n"
         "- communication: emailing, calling, messaging, meeting\n"
         "- physical: buying, picking up, cleaning\n"
         "- event: attending, visiting, appointments\n"
         "- unknown: unclear\n\n"
         "Rules:\n"
         "- communication, physical and event tasks are not addressable (confidence low)\n"
         "- research, documentation and technical tasks are addressable (confidence high)\n"
         "- analysis, planning and data tasks are possibly addressable (confidence medium)\n"
         "- unknown tasks stay in for review (confidence low)\n\n"
         "Task: \"" +
         std::string(title) +
         "\"\n\n"
         "Respond with only a JSON object:\n"
         "{\"addressable\": true/false, \"confidence\": \"high\"/\"medium\"/\"low\", "
         "\"category\": \"...\", \"reasoning\": \"brief explanation\"}";
}

// A string field: the default when absent, none when present with another type.
std::optional<std::string> string_field(const ojson& obj, const char* key, const char* fallback) {
  // A null value counts as absent, so {"project": null} reads as "none". A value of another type,
  // such as {"project": 5}, makes the whole reply unusable.
  if (!obj.contains(key) || obj[key].is_null()) return std::string(fallback);
  if (!obj[key].is_string()) return std::nullopt;
  return obj[key].get<std::string>();
}

}  // namespace

LlmRoutingSettings llm_routing_settings(const ojson& config) {
  LlmRoutingSettings s;
  // A config that is not an object, or that lacks llm_routing, passes a null group, leaving every
  // key to the defaults of LlmRoutingSettings.
  const ojson group =
      config.is_object() && config.contains("llm_routing") ? config["llm_routing"] : ojson();
  s.enabled = json_bool(group, "enabled", s.enabled);
  s.ollama.url = json_string(group, "ollama_url", s.ollama.url);
  while (!s.ollama.url.empty() && s.ollama.url.back() == '/') s.ollama.url.pop_back();
  s.ollama.model = json_string(group, "model", s.ollama.model);
  return s;
}

std::optional<ojson> json_object_in_text(std::string_view reply) {
  // Trimming comes before unfencing, so a fence preceded by whitespace is still recognised.
  std::string text = unfence(trim(reply));
  std::size_t first = text.find('{');
  std::size_t last = text.rfind('}');
  // No brace pair at all, or a "}" only before the first "{", means there is no object.
  if (first == std::string::npos || last == std::string::npos || last < first) return std::nullopt;
  // The common case: the whole span from the first "{" to the last "}" is a single object.
  if (auto whole = parse_json(std::string_view(text).substr(first, last - first + 1));
      whole && whole->is_object()) {
    return whole;
  }
  // Prose around or between objects: the first balanced object that parses.
  for (std::size_t open = first; open != std::string::npos; open = text.find('{', open + 1)) {
    // Every "{" is tried in order, including ones nested inside an earlier candidate, and an
    // unbalanced start is skipped. For "Sure! {\"project\": \"beta\"} Ask me {anything}." the full
    // span fails to parse, but the first balanced object succeeds.
    std::size_t close = object_end(text, open);
    if (close == std::string::npos) continue;
    if (auto part = parse_json(std::string_view(text).substr(open, close - open + 1));
        part && part->is_object()) {
      return part;
    }
  }
  return std::nullopt;
}

std::optional<ClassifierAnswer> read_project_reply(std::string_view reply,
                                                   const std::vector<LlmProject>& projects) {
  std::optional<ojson> object = json_object_in_text(reply);
  if (!object) {
    log_warning("Failed to parse LLM project response: no JSON object in the reply");
    log_message(LogLevel::debug, "LLM reply: " + std::string(reply));
    return std::nullopt;
  }
  auto project = string_field(*object, "project", "none");
  auto confidence = string_field(*object, "confidence", "low");
  auto reasoning = string_field(*object, "reasoning", "");
  // A field of the wrong type rejects the whole reply rather than guessing at it.
  if (!project || !confidence || !reasoning) {
    log_warning("Failed to parse LLM project response: a field of the wrong type");
    return std::nullopt;
  }
  // Matching is case-insensitive and ignores surrounding spaces. An empty name or "none" means the
  // model declined to choose.
  std::string wanted = unicode_lower(trim(*project));
  if (wanted.empty() || wanted == "none") return std::nullopt;
  const LlmProject* found = nullptr;
  // An exact name wins before any containment match, so "project-44" picks project-44 even though
  // "project-4", earlier in the list, is contained in it.
  for (const LlmProject& p : projects) {
    if (unicode_lower(p.name) == wanted) {
      found = &p;
      break;
    }
  }
  // Otherwise the first project whose name contains the answer, or is contained in it, is taken,
  // e.g. "acme-billing" finds acme. Empty names are skipped because every string contains the
  // empty one.
  for (std::size_t i = 0; !found && i < projects.size(); ++i) {
    std::string name = unicode_lower(projects[i].name);
    if (!name.empty() &&
        (name.find(wanted) != std::string::npos || wanted.find(name) != std::string::npos)) {
      found = &projects[i];
    }
  }
  // A name that matches nothing is simply no answer, so it is logged only at debug level.
  if (!found) {
    log_message(LogLevel::debug, "LLM suggested unknown project '" + *project + "'");
    return std::nullopt;
  }
  ClassifierAnswer answer;
  answer.target = found->name;
  // Only "high", in any case, lets the router file automatically. Medium, low, or a missing
  // confidence (which defaults to "low") only suggests.
  answer.confidence = unicode_lower(*confidence) == "high" ? "auto" : "suggest";
  answer.reasoning = *reasoning;
  answer.source = "ollama";
  return answer;
}

AddressabilityAnswer read_addressability_reply(std::string_view reply) {
  AddressabilityAnswer answer;
  answer.source = "ollama";
  if (std::optional<ojson> object = json_object_in_text(reply)) {
    const ojson& o = *object;
    // A missing or non-boolean addressable keeps the task, just as the fallback does.
    answer.addressable = o.contains("addressable") && o["addressable"].is_boolean()
                             ? o["addressable"].get<bool>()
                             : true;
    // Confidence is lowercased before the emoji is chosen, so "LOW" gets the low mark.
    answer.confidence = unicode_lower(json_string(o, "confidence", "low"));
    answer.category = unicode_lower(json_string(o, "category", "unknown"));
    answer.reasoning = json_string(o, "reasoning", "LLM classification");
    answer.confidence_emoji = emoji_for(answer.confidence);
    return answer;
  }
  // No object: read the words themselves.
  std::string text = unicode_lower(reply);
  answer.confidence = text.find("high") != std::string::npos     ? "high"
                      : text.find("medium") != std::string::npos ? "medium"
                                                                 : "low";
  answer.addressable = text.find("not addressable") == std::string::npos;
  answer.category = "unknown";
  for (const char* category : kCategories) {
    if (text.find(category) != std::string::npos) {
      answer.category = category;
      break;
    }
  }
  // The first 80 of the reply, by utf8_prefix, go into the reasoning so the guess can be checked.
  answer.reasoning = "LLM classification (parsed from text: " + utf8_prefix(reply, 80) + ")";
  answer.confidence_emoji = emoji_for(answer.confidence);
  return answer;
}

// client_ is built from settings_.url after settings_ has received the moved settings, which
// relies on settings_ being declared before client_. The generator is seeded per instance from
// std::random_device and only feeds the retry jitter.
OllamaClassifier::OllamaClassifier(OllamaSettings settings, Sleeper sleeper)
    : settings_(std::move(settings)),
      client_(settings_.url),
      sleeper_(std::move(sleeper)),
      random_(std::random_device{}()) {
  // Without a sleeper, retries block the calling thread for real.
  if (!sleeper_) {
    sleeper_ = [](double seconds) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
  }
}

bool OllamaClassifier::is_available() {
  // Both answers are cached, including false after a refused connection, so a server started later
  // is never seen by this instance.
  if (available_) return *available_;
  HttpResponse reply = client_.get("/api/tags", settings_.tags_timeout);
  std::string why;
  if (reply.failure != HttpFailure::none) {
    why = reply.error;
  } else if (reply.status != 200) {
    why = "HTTP " + std::to_string(reply.status);
  } else if (auto tags = parse_json(reply.body, &why); tags) {
    // The base name is the model up to its first colon: "llama3.2:3b" gives "llama3.2".
    // "llama3.2:latest" then matches, but "llama3.2-vision:11b" does not, because the prefix
    // includes the colon. A model name without a colon is its own base.
    const std::string base = settings_.model.substr(0, settings_.model.find(':'));
    bool found = false;
    // A body without a models array parses but finds nothing, and is reported as a missing model.
    if (tags->is_object() && tags->contains("models") && (*tags)["models"].is_array()) {
      for (const ojson& m : (*tags)["models"]) {
        std::string name = json_string(m, "name");
        found = found || name == settings_.model || name.rfind(base + ":", 0) == 0;
      }
    }
    // The server runs but cannot answer: worth a line the user sees.
    if (!found) log_info("Ollama has no model " + settings_.model + " (ollama pull it to use it)");
    available_ = found;
    return found;
  }
  // Transport failures, non-200 statuses and unparsable tag lists all end here, logged only at
  // debug level.
  log_message(LogLevel::debug, "Ollama not available: " + why);
  available_ = false;
  return false;
}

std::optional<std::string> OllamaClassifier::generate(const std::string& prompt) {
  // stream false makes the server answer with one JSON object. Temperature 0.1 keeps answers
  // nearly deterministic, and num_predict 100 caps the length of the reply.
  ojson body = {{"model", settings_.model},
                {"prompt", prompt},
                {"stream", false},
                {"options", {{"temperature", 0.1}, {"num_predict", 100}}}};
  HttpRequest request;
  request.method = "POST";
  request.target = "/api/generate";
  request.headers = {{"Content-Type", "application/json"}};
  // The replace error handler substitutes invalid UTF-8 in titles or content instead of letting
  // dump throw.
  request.body = body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  request.timeout = settings_.timeout;

  // With max_attempts at zero or below, no request is sent and the call fails at once.
  const int max = settings_.max_attempts;
  double backoff = settings_.backoff_start;
  for (int attempt = 1; attempt <= max; ++attempt) {
    HttpResponse reply = client_.send(request);
    std::string retry;
    // Only connection failures, time-outs, 429 and 503 are retried. Any other transport failure,
    // any other non-200 status, or a 200 whose body is not a JSON object fails on that attempt.
    if (reply.failure == HttpFailure::connect || reply.failure == HttpFailure::timeout) {
      retry = "Ollama connection error (attempt " + std::to_string(attempt) + "/" +
              std::to_string(max) + "): " + reply.error + ", retrying in ";
    } else if (reply.failure != HttpFailure::none) {
      log_error("Unexpected error calling Ollama: " + reply.error);
      return std::nullopt;
    } else if (reply.status == 429 || reply.status == 503) {
      retry = std::string(reply.status == 429 ? "Ollama rate limited" : "Ollama unavailable") +
              " (attempt " + std::to_string(attempt) + "/" + std::to_string(max) +
              "), retrying in ";
    } else if (reply.status != 200) {
      log_error("Ollama HTTP error " + std::to_string(reply.status) + ": " + reply.reason);
      return std::nullopt;
    } else {
      std::string error;
      std::optional<ojson> parsed = parse_json(reply.body, &error);
      if (!parsed || !parsed->is_object()) {
        log_error("Unexpected error calling Ollama: " +
                  (parsed ? std::string("the answer is not a JSON object") : error));
        return std::nullopt;
      }
      return trim(json_string(*parsed, "response"));
    }
    // No wait after the last attempt: nothing follows it.
    if (attempt == max) {
      // The final warning drops the ", retrying in " tail, because no retry follows.
      log_warning(retry.substr(0, retry.size() - std::string(", retrying in ").size()));
      break;
    }
    // The wait is the back-off plus up to half of it at random, capped at backoff_cap; the
    // back-off then doubles, up to the cap. With the defaults the first wait is 1 to 1.5 s and the
    // second 2 to 3 s, so three attempts wait twice.
    std::uniform_real_distribution<double> jitter(0.0, backoff / 2);
    double wait = std::min(backoff + jitter(random_), settings_.backoff_cap);
    log_warning(retry + one_decimal(wait) + "s");
    sleeper_(wait);
    backoff = std::min(backoff * 2, settings_.backoff_cap);
  }
  log_error("Ollama call failed after " + std::to_string(max) + " attempts");
  return std::nullopt;
}

std::optional<ClassifierAnswer> OllamaClassifier::classify_project(
    std::string_view title, std::string_view content, const std::vector<LlmProject>& projects) {
  // An empty list returns before the availability check, so no request is made at all.
  if (projects.empty() || !is_available()) return std::nullopt;
  std::optional<std::string> reply = generate(project_prompt(title, content, projects));
  if (!reply) return std::nullopt;
  return read_project_reply(*reply, projects);
}

std::optional<ClassifierAnswer> OllamaClassifier::classify_project(std::string_view title,
                                                                   std::string_view content) {
  // Uses the list last given to set_projects; until then it is empty, which means no answer.
  return classify_project(title, content, projects_);
}

AddressabilityAnswer OllamaClassifier::classify_addressability(std::string_view title) {
  // Each failure path returns a fallback carrying its own reason instead of no answer.
  if (!is_available()) return fallback_answer("Ollama unavailable");
  std::optional<std::string> reply = generate(addressability_prompt(title));
  if (!reply) return fallback_answer("Ollama call failed");
  return read_addressability_reply(*reply);
}

std::vector<LlmProject> build_project_context(const std::filesystem::path& filters_path,
                                              const std::filesystem::path& registry_path) {
  struct Described {
    std::string lower_name;
    std::string description;
  };
  std::vector<Described> registry;
  // A registry that cannot be read is logged at debug level, and the build goes on with whatever
  // projects the read returned.
  RegistryRead read = read_registry_projects(registry_path);
  if (!read.error.empty()) {
    log_message(LogLevel::debug, "Could not load projects.json: " + read.error);
  }
  for (const RegistryProject& p : read.projects) {
    std::vector<std::string> parts;
    // A registry description joins the purpose (cut by utf8_prefix to 100) and up to five tech
    // entries with " | ", e.g. "Billing | Tech: C++, CMake, Docker, Git, Python".
    if (!p.purpose.empty()) parts.push_back(utf8_prefix(p.purpose, 100));
    if (!p.tech_stack.empty()) {
      std::string tech = "Tech: ";
      for (std::size_t i = 0; i < p.tech_stack.size() && i < 5; ++i) {
        tech += (i ? ", " : "") + p.tech_stack[i];
      }
      parts.push_back(tech);
    }
    std::string description;
    for (const std::string& part : parts) description += (description.empty() ? "" : " | ") + part;
    // A nameless project would be "contained" in every target.
    if (!p.name.empty()) registry.push_back({unicode_lower(p.name), description});
  }

  std::vector<LlmProject> projects;
  FilterFileRead filters = read_filter_file(filters_path);
  // Without a readable filter file the list is empty whatever the registry holds, because targets
  // come only from filter rules.
  if (filters.status != FilterFileStatus::ok) {
    log_message(LogLevel::debug, "Could not load inbox-filters.yaml: " +
                                     (filters.error.empty() ? "not found" : filters.error));
    return projects;
  }
  for (const FilterRule& rule : filters.filters.rules) {
    if (rule.target.empty() || rule.target[0] == '_' || rule.match == "frontmatter") continue;
    // A target repeated in a later rule keeps its first entry and that first rule's keywords.
    bool listed = std::any_of(projects.begin(), projects.end(),
                              [&](const LlmProject& p) { return p.name == rule.target; });
    if (listed) continue;
    LlmProject project{rule.target, ""};
    // Keywords are the first five patterns joined with ", ", e.g. [a, b, c, d, e, f] gives "a, b,
    // c, d, e".
    for (std::size_t i = 0; i < rule.patterns.size() && i < 5; ++i) {
      project.description += (i ? ", " : "") + rule.patterns[i];
    }
    std::string target = unicode_lower(rule.target);
    // The first registry project whose lowercased name contains the target, or is contained in it,
    // replaces the keywords, even with an empty description. For example, "acme corp" describes
    // acme.
    for (const Described& d : registry) {
      if (d.lower_name.find(target) != std::string::npos ||
          target.find(d.lower_name) != std::string::npos) {
        project.description = d.description;
        break;
      }
    }
    projects.push_back(std::move(project));
  }
  return projects;
}

}  // namespace ostrel
