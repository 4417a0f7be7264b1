import { describe, expect, it } from "vitest";
import { buildFileMessage } from "@/foundation/state/fileMessage";

function headerOf(message: number[]) {
  const length = new DataView(new Uint8Array(message).buffer).getUint32(0, false);
  const header = new TextDecoder().decode(new Uint8Array(message.slice(4, 4 + length)));
  return { length, header, body: message.slice(4 + length) };
}

describe("buildFileMessage", () => {
  it("writes the header length big-endian, the header keys in order, then the bytes", () => {
    const content = new Uint8Array([0, 255, 1, 128]).buffer;
    const message = buildFileMessage({ name: "shot.png", size: 4, type: "image/png" }, content);
    const { length, header, body } = headerOf(message);
    expect(message.slice(0, 4)).toEqual([0, 0, 0, length]);
    expect(header).toBe('{"file_name":"shot.png","file_size":4,"file_type":"image/png"}');
    expect(body).toEqual([0, 255, 1, 128]);
    expect(message.every((byte) => Number.isInteger(byte) && byte >= 0 && byte <= 255)).toBe(true);
  });

  it("counts the header's UTF-8 bytes, not its characters", () => {
    const name = "zdjęcie żółw 🐢.png";
    const message = buildFileMessage({ name, size: 1, type: "image/png" }, new Uint8Array([42]).buffer);
    const { length, header, body } = headerOf(message);
    expect(length).toBe(new TextEncoder().encode(header).length);
    expect(length).toBeGreaterThan(header.length);
    expect(JSON.parse(header).file_name).toBe(name);
    expect(message).toHaveLength(4 + length + 1);
    expect(body).toEqual([42]);
  });

  it("sends an unknown type as an empty text and a long header with all four length bytes", () => {
    const name = "x".repeat(70000);
    const message = buildFileMessage({ name, size: 0, type: "" }, new ArrayBuffer(0));
    const { length, header, body } = headerOf(message);
    expect(message.slice(0, 4)).toEqual([0, (length >> 16) & 255, (length >> 8) & 255, length & 255]);
    expect(JSON.parse(header).file_type).toBe("");
    expect(body).toEqual([]);
  });
});
