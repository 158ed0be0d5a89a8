# Writes the resource manifest of the page built into the app: the dashboard build when one
# exists, otherwise the small built-in page. Rewritten only when the file set or a file changes,
# so the bundle is rebuilt exactly then.
#   cmake -DDASHBOARD_DIR=... -DBUILTIN_DIR=... -DOUTPUT=... -P assets_manifest.cmake
if(EXISTS "${DASHBOARD_DIR}/index.html")
  set(source_dir "${DASHBOARD_DIR}")
else()
  set(source_dir "${BUILTIN_DIR}")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${source_dir}" "${source_dir}/*")
list(SORT files)
set(stamp "")
set(entries "")
foreach(file IN LISTS files)
  file(TIMESTAMP "${source_dir}/${file}" mtime "%s" UTC)
  file(SIZE "${source_dir}/${file}" size)
  string(APPEND stamp "${file}:${mtime}:${size};")
  set(escaped_alias "${file}")
  set(escaped_path "${source_dir}/${file}")
  foreach(var escaped_alias escaped_path)
    string(REPLACE "&" "&amp;" ${var} "${${var}}")
    string(REPLACE "<" "&lt;" ${var} "${${var}}")
    string(REPLACE ">" "&gt;" ${var} "${${var}}")
    string(REPLACE "\"" "&quot;" ${var} "${${var}}")
  endforeach()
  string(APPEND entries "    <file alias=\"${escaped_alias}\" compressed=\"true\">${escaped_path}</file>\n")
endforeach()
string(MD5 digest "${source_dir}|${stamp}")
set(content "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!-- ${digest} -->
<gresources>
  <gresource prefix=\"/ostrel/app\">
${entries}  </gresource>
</gresources>
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
