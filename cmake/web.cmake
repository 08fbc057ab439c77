# The web front-end (web/app): vite builds it into web/public, where the server serves it. The
# build runs again only when a source, the configuration or the lock file changed: the stamp file
# and web/public/index.html are its outputs. Its tests run under CTest with the rest.

set(QV_WEB_DIR ${CMAKE_SOURCE_DIR}/web/app)
file(GLOB_RECURSE QV_WEB_SOURCES CONFIGURE_DEPENDS ${QV_WEB_DIR}/src/* ${QV_WEB_DIR}/public/*)
set(QV_WEB_STAMP ${CMAKE_BINARY_DIR}/web-app.stamp)
# The app's route table and body declarations, made from the API document that the server makes
# from its own route table (cmd/apidoc, web/app/scripts/api-types.mjs).
set(QV_API_TYPES ${QV_WEB_DIR}/src/lib/api/generated.ts)
add_custom_command(
  OUTPUT ${QV_API_TYPES}
  COMMAND $<TARGET_FILE:apidoc> ${CMAKE_BINARY_DIR}/api-doc.json
  COMMAND node ${QV_WEB_DIR}/scripts/api-types.mjs ${CMAKE_BINARY_DIR}/api-doc.json ${QV_API_TYPES}
  DEPENDS apidoc ${QV_WEB_DIR}/scripts/api-types.mjs
  COMMENT "Making the web app's API types from the route table"
  VERBATIM)
add_custom_target(web_api_types ALL DEPENDS ${QV_API_TYPES})
add_custom_command(
  OUTPUT ${QV_WEB_STAMP} ${CMAKE_SOURCE_DIR}/web/public/index.html
  # Only the previous build's hashed files go; web/public/files holds the photos.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_SOURCE_DIR}/web/public/assets
  COMMAND ${QV_WEB_DIR}/node_modules/.bin/vite build --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_WEB_STAMP}
  WORKING_DIRECTORY ${QV_WEB_DIR}
  DEPENDS ${QV_WEB_SOURCES} ${QV_API_TYPES} ${QV_WEB_DIR}/index.html ${QV_WEB_DIR}/vite.config.ts ${QV_WEB_DIR}/svelte.config.js
          ${QV_WEB_DIR}/tsconfig.json ${QV_WEB_DIR}/package-lock.json
  COMMENT "Building the web front-end into web/public"
  VERBATIM)
add_custom_target(web_app ALL DEPENDS ${QV_WEB_STAMP})

# Type check (svelte-check for the app, tsc for the browser tests), component tests (vitest), and the browser tests against the real
# server and PostgreSQL (web/app/e2e/run.sh; skipped, code 77, without the test database).
add_test(NAME web_typecheck COMMAND npm run --silent check WORKING_DIRECTORY ${QV_WEB_DIR})
add_test(NAME web_components COMMAND ${QV_WEB_DIR}/node_modules/.bin/vitest run WORKING_DIRECTORY ${QV_WEB_DIR})
add_test(NAME web_browser COMMAND bash ${QV_WEB_DIR}/e2e/run.sh $<TARGET_FILE:app> $<TARGET_FILE:adduser>
         WORKING_DIRECTORY ${QV_WEB_DIR})
set_tests_properties(web_typecheck web_components PROPERTIES TIMEOUT 300)
set_tests_properties(web_browser PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
