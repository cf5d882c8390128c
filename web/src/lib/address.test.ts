import { describe, expect, it } from "vitest";
import { certificateAddress, fingerprintLines, isLoopback, openAddress, preferredAddress } from "./address";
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

describe("https previews", () => {
  const https = {
    scope: "lan",
    https: true,
    urls: ["https://192.168.1.20:8001/", "http://127.0.0.1:8001/"],
  };
  it.each([
    ["an https preview opens its loopback address", https, "http://127.0.0.1:8001/"],
    [
      "a plain network preview its network address",
      { ...https, https: false, urls: ["http://192.168.1.20:8001/", "http://127.0.0.1:8001/"] },
      "http://192.168.1.20:8001/",
    ],
    [
      "an https preview without loopback its network one",
      { ...https, urls: ["https://192.168.1.20:8001/"] },
      "https://192.168.1.20:8001/",
    ],
  ])("%s", (_, preview, want) => {
    expect(openAddress(preview)).toBe(want);
  });

  it("fetches the certificate over plain http at the same address and port", () => {
    expect(certificateAddress("https://192.168.1.20:8001/")).toBe("http://192.168.1.20:8001/.tessary/ca.crt");
    expect(certificateAddress("https://[fd00::2]:8001/")).toBe("http://[fd00::2]:8001/.tessary/ca.crt");
  });

  it("shows a fingerprint in lines of eight pairs", () => {
    const pairs = Array.from({ length: 32 }, (_, i) => i.toString(16).padStart(2, "0").toUpperCase());
    expect(fingerprintLines(pairs.join(":"))).toEqual([
      "00 01 02 03 04 05 06 07",
      "08 09 0A 0B 0C 0D 0E 0F",
      "10 11 12 13 14 15 16 17",
      "18 19 1A 1B 1C 1D 1E 1F",
    ]);
  });
});
