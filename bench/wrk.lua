-- The requests of one load scenario, chosen by QV_MODE:
--   thing    GET /api/v1/things/{id}, id at random in [QV_ID_MIN, QV_ID_MAX]
--   place    GET /api/v1/things/place/{id}, id at random in [QV_ID_MIN, QV_ID_MAX]
--   post     POST /api/v1/things into a place at random in [QV_ID_MIN, QV_ID_MAX]
--   get      GET QV_PATH (with the token when QV_TOKEN is set)
--   login    POST /api/v1/auth/login with the body QV_BODY
--   logins   POST /api/v1/auth/login as QV_ACCOUNTS accounts QV_NAME1.. in turn, password QV_PASSWORD,
--            each account from its own forwarded address (X-Forwarded-For, the server trusting
--            the loopback proxy): the guess limit counts a login in flight per name and address
-- QV_ACCEPT_ENCODING, when set, is sent as Accept-Encoding (a browser sends "gzip, deflate, br").
-- Ids are random so that no one row stays hot. At the end one line for the bench script:
--   RESULT rps=... ok_rps=... p50_us=... p99_us=... requests=... non2xx=... errors=...
-- (ok_rps counts only the 2xx answers).
local mode = os.getenv("QV_MODE") or "get"
local token = os.getenv("QV_TOKEN") or ""
local idMin = tonumber(os.getenv("QV_ID_MIN") or "1")
local idMax = tonumber(os.getenv("QV_ID_MAX") or "1")

local threadCount = 0
function setup(thread)
   threadCount = threadCount + 1
   thread:set("threadNumber", threadCount)
end

local headers = {}
if token ~= "" then headers["Authorization"] = "Bearer " .. token end
local encoding = os.getenv("QV_ACCEPT_ENCODING") or ""
if encoding ~= "" then headers["Accept-Encoding"] = encoding end

function init(args)
   math.randomseed(os.time() * 1000 + (threadNumber or 0))
   if mode == "post" or mode == "login" then headers["Content-Type"] = "application/json" end
   if mode == "get" then
      fixed = wrk.format("GET", os.getenv("QV_PATH") or "/", headers)
   elseif mode == "login" then
      fixed = wrk.format("POST", "/api/v1/auth/login", headers, os.getenv("QV_BODY") or "{}")
   end
end

local sent = 0
local accounts = tonumber(os.getenv("QV_ACCOUNTS") or "1")
local turn = 0
function request()
   if fixed then return fixed end
   if mode == "logins" then
      -- Threads start at different accounts, so that the accounts are spread over the connections.
      local i = (turn + (threadNumber or 0) * 7919) % accounts
      turn = turn + 1
      local h = { ["Content-Type"] = "application/json",
                  ["X-Forwarded-For"] = string.format("10.77.%d.%d", math.floor(i / 250), i % 250 + 1) }
      local body = '{"username":"' .. (os.getenv("QV_NAME") or "bench") .. (i + 1) ..
         '","password":"' .. (os.getenv("QV_PASSWORD") or "") .. '"}'
      return wrk.format("POST", "/api/v1/auth/login", h, body)
   end
   local id = math.random(idMin, idMax)
   if mode == "thing" then
      return wrk.format("GET", "/api/v1/things/" .. id, headers)
   elseif mode == "place" then
      return wrk.format("GET", "/api/v1/things/place/" .. id, headers)
   else
      sent = sent + 1
      local body = '{"place_id":' .. id .. ',"title":"Load test thing ' .. sent ..
         '","description":"made by the load test"}'
      return wrk.format("POST", "/api/v1/things", headers, body)
   end
end

function done(summary, latency, requests)
   local e = summary.errors
   local seconds = summary.duration / 1e6
   io.write(string.format("RESULT rps=%.1f ok_rps=%.1f p50_us=%d p99_us=%d requests=%d non2xx=%d errors=%d\n",
      summary.requests / seconds, (summary.requests - e.status) / seconds, latency:percentile(50),
      latency:percentile(99), summary.requests, e.status, e.connect + e.read + e.write + e.timeout))
end
