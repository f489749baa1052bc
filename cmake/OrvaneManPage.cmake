# Writes orvane's manual page from its own help texts, so the page says what
# the built tool says:
#   cmake -DORVANE=path/to/orvane -DOUTPUT=orvane.1.gz -DVERSION=X.Y.Z -P OrvaneManPage.cmake
# The overview (orvane --help) and each command's help (orvane COMMAND
# --help) as preformatted text, in a page gzip'd as Debian wants it.
function(orvane_help out)
  execute_process(COMMAND "${ORVANE}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status
                  ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "orvane ${ARGN} --help failed (${status})")
  endif()
  # roff: backslashes and minus signs as themselves, no line read as a
  # request.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

orvane_help(overview)
string(REGEX MATCHALL "\n  [a-z]+  " commands "${overview}")
string(CONCAT page ".TH ORVANE 1 \"\" \"OrvaneIO ${VERSION}\" \"User Commands\"\n"
         ".SH NAME\norvane \\- the OrvaneIO library's pipes, channel frames and names from the command line\n"
         ".SH SYNOPSIS\n.B orvane\n.I COMMAND\n[options] [arguments]\n"
         ".SH DESCRIPTION\n.nf\n${overview}.fi\n.SH COMMANDS\n")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  orvane_help(help ${command})
  string(APPEND page ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
get_filename_component(plain "${OUTPUT}" NAME_WLE)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(WRITE "${folder}/${plain}" "${page}")
execute_process(COMMAND gzip -9nf "${folder}/${plain}" COMMAND_ERROR_IS_FATAL ANY)
