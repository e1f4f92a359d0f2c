# The coverage preset's profiles: every test process, the program's runs as
# the unprivileged user among them, writes one into this directory (the preset
# sets LLVM_PROFILE_FILE). It is open to every user, and its default ACL makes
# each profile writable by all: the names carry process ids, which the system
# reuses, and a run must never meet a profile it may not merge into.
# tools/coverage.sh reads the profiles and removes them.
set(VOIDNEST_PROFILE_DIR "" CACHE PATH "Where the tests of a coverage build leave their profiles (empty: none)")
if(VOIDNEST_PROFILE_DIR)
  file(MAKE_DIRECTORY ${VOIDNEST_PROFILE_DIR})
  file(CHMOD ${VOIDNEST_PROFILE_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  execute_process(COMMAND setfacl -d -m u::rwX,g::rwX,o::rwX ${VOIDNEST_PROFILE_DIR}
    RESULT_VARIABLE acl_result ERROR_VARIABLE acl_error)
  if(NOT acl_result EQUAL 0)
    message(FATAL_ERROR "setfacl (package acl) could not open ${VOIDNEST_PROFILE_DIR} to every user: "
      "${acl_result} ${acl_error}")
  endif()
endif()
