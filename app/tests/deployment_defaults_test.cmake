# The default remote hosts, read without any cache: names under ".invalid", which no resolver
# answers, and a development address on the loopback network.
include(${HOSTS_FILE})
foreach(host QUAV_PRODUCTION_HOST QUAV_TEST_HOST)
  if(NOT ${host} MATCHES "^[a-z0-9.-]+\\.invalid$")
    message(FATAL_ERROR "${host} defaults to \"${${host}}\", a name that may reach a stranger")
  endif()
endforeach()
if(NOT QUAV_DEV_ADDRESS MATCHES "^127\\.[0-9.]+:[0-9]+$")
  message(FATAL_ERROR "QUAV_DEV_ADDRESS defaults to \"${QUAV_DEV_ADDRESS}\", off the loopback network")
endif()
