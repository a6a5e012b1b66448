-- wrk script for scripts/server-perf. Arguments: LIST THREADS
-- LIST holds one request a line: "POST<TAB>PATH<TAB>FILE" (the file is the
-- body) or "GET<TAB>PATH". Thread k takes lines k, k + THREADS, ...; each
-- thread goes through its lines in order and starts again at the end
-- (server-perf compares the requests made with the lines, to tell).
local counter = 0
local requests_list = {}
local at = 1

function setup(thread)
  thread:set("id", counter)
  counter = counter + 1
end

function init(args)
  local threads = tonumber(args[2])
  local total = 0
  for _ in io.lines(args[1]) do total = total + 1 end
  local n = 0
  for line in io.lines(args[1]) do
    -- Fewer lines than threads: every thread takes them all.
    if n % threads == id or total < threads then
      local method, path, file = line:match("^(%u+)\t([^\t]+)\t?(.*)$")
      local body = nil
      if file ~= nil and file ~= "" then
        local f = assert(io.open(file, "rb"))
        body = f:read("*a")
        f:close()
      end
      requests_list[#requests_list + 1] = wrk.format(method, path, {["Content-Type"] = "application/octet-stream"}, body)
    end
    n = n + 1
  end
end

function request()
  local r = requests_list[at]
  at = at + 1
  if at > #requests_list then
    at = 1
  end
  return r
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT requests=%d duration_us=%d non2xx=%d socket_errors=%d p50_ms=%.3f p99_ms=%.3f\n",
    summary.requests, summary.duration, e.status, e.connect + e.read + e.write + e.timeout,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
