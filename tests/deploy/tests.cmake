# The hosting files: the Debian packages made from this tree, the systemd unit, the fleet
# manifests. Debian's own python3 runs them (python3-yaml is a Debian package).
find_program(RAVELMOOR_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(_deploy_tests ${CMAKE_CURRENT_LIST_DIR})
set(_packages ${CMAKE_BINARY_DIR}/deploy-test-packages)

add_test(NAME deploy.packages_build
  COMMAND ${RAVELMOOR_DEBIAN_PYTHON} ${_deploy_tests}/check_packages.py build ${CMAKE_BINARY_DIR} ${_packages})
set_tests_properties(deploy.packages_build PROPERTIES FIXTURES_SETUP deploy_packages TIMEOUT 240)
foreach(_case contents installed unit)
  add_test(NAME deploy.packages_${_case}
    COMMAND ${RAVELMOOR_DEBIAN_PYTHON} ${_deploy_tests}/check_packages.py ${_case} ${_packages})
  set_tests_properties(deploy.packages_${_case} PROPERTIES
    FIXTURES_REQUIRED deploy_packages TIMEOUT 120 SKIP_RETURN_CODE 77
    ENVIRONMENT "RAVELMOOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()
# The installed server calls the build's website address, where other tests run their sites.
set_tests_properties(deploy.packages_installed PROPERTIES RESOURCE_LOCK website_port)

# A real Debian root from debootstrap (made once per build tree; apt fetches the dependencies).
add_test(NAME deploy.packages_debian_root
  COMMAND ${RAVELMOOR_DEBIAN_PYTHON} ${_deploy_tests}/check_packages.py debian-root ${_packages}
    ${CMAKE_BINARY_DIR}/deploy-debian-root)
set_tests_properties(deploy.packages_debian_root PROPERTIES
  FIXTURES_REQUIRED deploy_packages TIMEOUT 1500 SKIP_RETURN_CODE 77)

add_test(NAME deploy.fleet_manifests
  COMMAND ${RAVELMOOR_DEBIAN_PYTHON} ${_deploy_tests}/check_manifests.py ${CMAKE_SOURCE_DIR})
set_tests_properties(deploy.fleet_manifests PROPERTIES TIMEOUT 60)
