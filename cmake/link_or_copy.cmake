# cmake -DFROM=<file> -DTO=<file> [-DOPTIONAL=1] -P link_or_copy.cmake: TO
# becomes a hard link to FROM, or a copy where links cannot be made; an
# up-to-date TO stays. With OPTIONAL a FROM not (yet) built is left out.
if(OPTIONAL AND NOT EXISTS "${FROM}")
  return()
endif()
if(EXISTS "${TO}")
  file(TIMESTAMP "${FROM}" _from)
  file(TIMESTAMP "${TO}" _to)
  file(SIZE "${FROM}" _from_size)
  file(SIZE "${TO}" _to_size)
  if(_from STREQUAL _to AND _from_size EQUAL _to_size)
    return()
  endif()
  file(REMOVE "${TO}")
endif()
file(CREATE_LINK "${FROM}" "${TO}" COPY_ON_ERROR)
