# Builds the page into tq615web: writes OUTPUT, a C++ source that holds each
# file of PAGE_DIR (index.html, app.js, style.css), its gzip'd copy made with
# GZIP, and an ETag from its hash. Run as cmake -DPAGE_DIR=... -DOUTPUT=...
# -DGZIP=... -P embed_page.cmake.
set(files index.html app.js style.css)
set(paths / /app.js /style.css)
# The charset is added below: its semicolon would split a list.
set(types text/html text/javascript text/css)
# The page stays small enough for a slow link: the three files together.
set(limit 40960)

function(bytes_of file out_array out_size)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # Lines of a readable length.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" hex "${hex}")
  set(${out_array} "${hex}" PARENT_SCOPE)
  set(${out_size} ${size} PARENT_SCOPE)
endfunction()

set(arrays "")
set(entries "")
set(total 0)
foreach(i RANGE 2)
  list(GET files ${i} name)
  list(GET paths ${i} path)
  list(GET types ${i} type)
  set(type "${type}; charset=utf-8")
  set(source ${PAGE_DIR}/${name})
  execute_process(COMMAND ${GZIP} -9nc ${source} OUTPUT_FILE ${OUTPUT}.${i}.gz
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${source}")
  endif()
  bytes_of(${source} plain plain_size)
  bytes_of(${OUTPUT}.${i}.gz packed packed_size)
  file(REMOVE ${OUTPUT}.${i}.gz)
  math(EXPR total "${total} + ${plain_size}")
  file(SHA256 ${source} hash)
  string(SUBSTRING ${hash} 0 20 etag)
  string(APPEND arrays "const unsigned char kPlain${i}[] = {\n${plain}0};\n")
  string(APPEND arrays "const unsigned char kPacked${i}[] = {\n${packed}0};\n")
  string(APPEND entries "    {\"${path}\", \"${type}\", text(kPlain${i}, ${plain_size}),\n"
                        "     text(kPacked${i}, ${packed_size}), \"\\\"${etag}\\\"\"},\n")
endforeach()
if(total GREATER limit)
  message(FATAL_ERROR "the page is ${total} bytes, more than ${limit}")
endif()

file(WRITE ${OUTPUT}.new "// Generated from the page's files when tq615web is built.
#include \"web/page_files.h\"

namespace {

${arrays}
std::string_view text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

const std::array<PageFile, 3> kPageFiles = {{
${entries}}};
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
