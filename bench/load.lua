-- wrk script of the peer benchmark: the method and an optional range come from the
-- environment, and the summary is printed as one line the harness parses.
local method = os.getenv("BENCH_METHOD")
local range = os.getenv("BENCH_RANGE")

wrk.method = method ~= nil and method ~= "" and method or "GET"
if range ~= nil and range ~= "" then
  wrk.headers["Range"] = range
end
-- A new connection (with TLS, a new handshake) for every request.
if os.getenv("BENCH_CLOSE") == "1" then
  wrk.headers["Connection"] = "close"
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d bytes=%d duration_us=%d errors=%d status_errors=%d timeouts=%d p50_us=%d p99_us=%d\n",
    summary.requests, summary.bytes, summary.duration,
    e.connect + e.read + e.write, e.status, e.timeout,
    latency:percentile(50), latency:percentile(99)))
end
