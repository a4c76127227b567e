# The troubleshooting page as a browser shows it, made from the same Markdown by cmark:
#   cmake -DCMARK=PATH -DPAGE=page.md -DHTML=page.html -P page-to-html.cmake
# cmark writes the body only; the page around it names its encoding (the Markdown has text beyond
# ASCII, which a browser would otherwise guess at) and its title, the Markdown's first heading.
# cmark's --smart is left off: it would turn the window's texts, "Erasing ..." among them, into
# curly quotes and ellipses that are no longer what the window shows.
execute_process(COMMAND ${CMARK} --to html ${PAGE} OUTPUT_VARIABLE body COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${PAGE} first_line LIMIT_COUNT 1 ENCODING UTF-8)
if(NOT first_line MATCHES "^# (.+)$")
    message(FATAL_ERROR "${PAGE} does not start with its heading: ${first_line}")
endif()
set(title ${CMAKE_MATCH_1})
string(REPLACE "&" "&amp;" title "${title}")
string(REPLACE "<" "&lt;" title "${title}")
file(WRITE ${HTML} "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>${title}</title>
<style>
body { max-width: 46em; margin: 1em auto; padding: 0 1em; font-family: sans-serif; line-height: 1.45; }
code, pre { background: #f2f2f2; }
pre { padding: 0.5em; overflow-x: auto; }
</style>
</head>
<body>
${body}</body>
</html>
")
