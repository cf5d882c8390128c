import { describe, expect, it } from "vitest";
import { isLoopback, preferredAddress } from "./address";
import { encodeComponent } from "./encode";

const LAN = "http://192.168.1.20:8080/";
const LOOP = "http://127.0.0.1:8080/";

describe("preferred address", () => {
  it.each([
    ["lan", [LAN, LOOP], LAN],
    ["lan", [LOOP, LAN], LAN],
    ["lan", [LOOP], LOOP],
    ["local", [LAN, LOOP], LOOP],
    ["local", ["http://localhost:1/", LOOP], "http://localhost:1/"],
    ["local", [LAN], LAN],
    ["lan", [], ""],
    ["local", [], ""],
    ["lan", ["not a url", LAN], LAN],
    ["lan", ["http://[::1]:8080/"], "http://[::1]:8080/"],
  ])("for scope %s of %j is %s", (scope, urls, expected) => {
    expect(preferredAddress({ scope, urls })).toBe(expected);
  });

  it("treats only the three loopback names, and unparsable text, as loopback", () => {
    expect(["http://localhost:1/", "http://127.0.0.1:1/", "http://[::1]:1/", "garbage"].every(isLoopback)).toBe(true);
    expect(["http://127.0.0.2:1/", "http://10.0.0.5:1/", "http://[fe80::1]:1/"].some(isLoopback)).toBe(false);
  });
});

describe("id encoding", () => {
  it.each([
    ["preview-1", "preview-1"],
    ["a/b", "a%2Fb"],
    ["-_.!~*'()", "-_.!~*'()"],
    ["a b?#&=%", "a%20b%3F%23%26%3D%25"],
    ["预览", "%E9%A2%84%E8%A7%88"],
    ["\ud800", "%EF%BF%BD"],
  ])("%j becomes %s", (id, encoded) => {
    expect(encodeComponent(id)).toBe(encoded);
  });
});
