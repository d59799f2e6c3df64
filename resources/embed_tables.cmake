# Writes OUT, a C++ source holding every file of TABLES as one raw string literal,
# served by the function FUNCTION (default EmbeddedTables) declared in HEADER.
if(NOT FUNCTION)
  set(FUNCTION EmbeddedTables)
  set(HEADER resources/string_tables_data.h)
endif()
set(body "// Generated from resources/; do not edit.\n#include \"${HEADER}\"\n\nnamespace resources {\nconst std::vector<std::string_view>& ${FUNCTION}() {\n  static const std::vector<std::string_view> tables = {\n")
foreach(table ${TABLES})
  file(READ ${table} text)
  string(APPEND body "    R\"__table__(${text})__table__\",\n")
endforeach()
string(APPEND body "  };\n  return tables;\n}\n}  // namespace resources\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
