# libFuzzer drivers for the entries of fuzz/targets.h. Included by CMakeLists.txt only when
# QUORVALENT_FUZZ is on; `make fuzz` configures that build (clang, with the sanitizers) in a
# directory of its own, so the normal build never sees it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUORVALENT_FUZZ needs clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++-16")
endif()

# Coverage for the fuzzer in everything the drivers link; any sanitizer report ends the run, so
# the fuzzer keeps the input that caused it.
target_compile_options(quorvalent PUBLIC -fsanitize=fuzzer-no-link -fno-sanitize-recover=all)
# libstdc++ 12 offers <expected> only when __cpp_concepts announces C++20 concepts in full.
# clang 16 implements what <expected> needs (conditionally trivial special members) but still
# announces an older value; raising it is what makes the header usable with clang at all.
target_compile_options(quorvalent PUBLIC -D__cpp_concepts=202002L -Wno-macro-redefined)

# name:entry pairs; the name is the corpus directory and the make target fuzz-<name>.
set(QV_FUZZ_TARGETS
  env:Env router:Router jwt:Jwt bind_json:BindJson bind_form:BindForm bind_xml:BindXml
  multipart:Multipart search:Search target:RequestTarget framing:Framing)
foreach(pair ${QV_FUZZ_TARGETS})
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 name)
  list(GET parts 1 entry)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/driver.cpp)
  target_compile_definitions(fuzz_${name} PRIVATE QV_FUZZ_ENTRY=${entry})
  target_link_libraries(fuzz_${name} PRIVATE quorvalent)
  qv_reuse_pch(fuzz_${name})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
