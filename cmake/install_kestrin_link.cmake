# Run by `cmake --install`: puts a `kestrin` link beside the installed
# `dovrel`, so that every hint in the program's messages (`kestrin get 4`,
# `kestrin prune ...`) runs as printed. A `kestrin` that is already there
# and is something else (a link to another program, or a file) is left as
# it is, with a message.
set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
set(link "${bin}/kestrin")
if(IS_SYMLINK "${link}")
  file(READ_SYMLINK "${link}" target)
  if(target STREQUAL "dovrel" OR target STREQUAL "${bin}/dovrel")
    message(STATUS "Up-to-date: ${link} -> dovrel")
  else()
    message(WARNING "${link} already exists and points to ${target}, not to dovrel: "
                    "leaving it as it is. The hints of dovrel's messages run `kestrin`; "
                    "replace it with a link to dovrel for them to run this program.")
  endif()
elseif(EXISTS "${link}")
  message(WARNING "${link} already exists and is not a link to dovrel: leaving it as it is. "
                  "The hints of dovrel's messages run `kestrin`; replace it with a link to "
                  "dovrel for them to run this program.")
else()
  file(CREATE_LINK dovrel "${link}" SYMBOLIC)
  message(STATUS "Installing: ${link} -> dovrel")
endif()
