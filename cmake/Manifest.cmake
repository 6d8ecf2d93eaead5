# The manifest of pellacor.jar and the licence files every jar carries, for the platforms whose
# libraries the jar carries (PELLACOR_JAR_PLATFORMS: this one in a platform's build, all in the
# assembly, none in the Debian build). pellacor.manifest holds the implementation attributes,
# Multi-Release, and the headers of the OSGi bundle edu.tarvik.signature, exporting its package at
# the project's version, for Java 8 and later. Its Bundle-NativeCode has a clause for each library
# the jar carries, at the loader's resource name, so that a framework hands the right one to
# System.loadLibrary (a clause for a file the jar lacks would stop the bundle resolving); the
# closing "*" lets it resolve elsewhere too, where the class looks for its library as on a class
# path. Sets PELLACOR_JAR_META_DIR (whose META-INF holds LICENSE and NOTICE) and _FILES.

# The processor names of a platform's clause, for its os.arch names: OSGi's name (x86-64 for
# amd64, x86 for i386; the others their own), and for ppc64le also Felix 4's one name, PowerPC.
function(pellacor_osgi_processors out os_arch)
  list(GET os_arch 0 os_arch)
  if(os_arch STREQUAL "amd64")
    set(${out} "processor=x86-64" PARENT_SCOPE)
  elseif(os_arch STREQUAL "i386")
    set(${out} "processor=x86" PARENT_SCOPE)
  elseif(os_arch STREQUAL "ppc64le")
    set(${out} "processor=ppc64le;processor=PowerPC" PARENT_SCOPE)
  else()
    set(${out} "processor=${os_arch}" PARENT_SCOPE)
  endif()
endfunction()

set(_carried ${PELLACOR_JAR_PLATFORMS})
list(SORT _carried)
# One clause a line: continuation lines, which a manifest joins without their leading space.
set(_native_code)
foreach(_platform IN LISTS _carried)
  if(NOT _platform MATCHES "^linux-")
    message(FATAL_ERROR "pellacor.jar's Bundle-NativeCode knows Linux only, not ${_platform}")
  endif()
  pellacor_osgi_processors(_processors "${PELLACOR_PLATFORM_${_platform}_OS_ARCH}")
  string(APPEND _native_code "edu/tarvik/signature/native/${_platform}/libPellacor.so"
                             ";osname=Linux;${_processors},\n ")
endforeach()
if(_native_code)
  set(_native_code "Bundle-NativeCode: ${_native_code}*\n")
endif()

# The package's version is the bundle's: the first three numbers of the project's.
set(_version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
if(NOT _version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the project's version ${PROJECT_VERSION} is not MAJOR.MINOR.PATCH, "
                      "which Bundle-Version and Export-Package need")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/pellacor.manifest" CONTENT "Implementation-Title: Pellacor
Implementation-Version: ${PROJECT_VERSION}
Implementation-Vendor: Pellacor maintainers
Multi-Release: true
Bundle-ManifestVersion: 2
Bundle-SymbolicName: edu.tarvik.signature
Bundle-Version: ${_version}
Bundle-Name: Pellacor
Bundle-Description: ESIGN signatures from a native library
Bundle-Vendor: Pellacor maintainers
Bundle-License: Apache-2.0
Export-Package: edu.tarvik.signature;version=\"${_version}\"
Require-Capability: osgi.ee;filter:=\"(&(osgi.ee=JavaSE)(version>=1.8))\"
${_native_code}")

set(PELLACOR_JAR_META_DIR "${CMAKE_BINARY_DIR}/jar-meta")
set(PELLACOR_JAR_META_FILES)
foreach(_file LICENSE NOTICE)
  configure_file("${CMAKE_SOURCE_DIR}/${_file}" "${PELLACOR_JAR_META_DIR}/META-INF/${_file}"
                 COPYONLY)
  list(APPEND PELLACOR_JAR_META_FILES "${PELLACOR_JAR_META_DIR}/META-INF/${_file}")
endforeach()
