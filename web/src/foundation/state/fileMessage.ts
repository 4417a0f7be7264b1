export interface FileDescription {
  name: string;
  size: number;
  type: string;
}

// The binary file message of ActionAddFile: the header length L as an unsigned
// 32-bit big-endian number, L bytes of UTF-8 JSON {"file_name", "file_size",
// "file_type"} (in that order), then the file's bytes unchanged.
export function buildFileMessage(file: FileDescription, content: ArrayBuffer): number[] {
  const header = new TextEncoder().encode(JSON.stringify({ file_name: file.name, file_size: file.size, file_type: file.type }));
  const message = new Uint8Array(4 + header.length + content.byteLength);
  new DataView(message.buffer).setUint32(0, header.length, false);
  message.set(header, 4);
  message.set(new Uint8Array(content), 4 + header.length);
  return Array.from(message);
}

export function readFileContent(file: Blob): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = (event) => reject(event);
    reader.readAsArrayBuffer(file);
  });
}
