import { noPersonaRow, rowForDigit, selectedRow } from "@/pages/recorder/personaPicker";

const personas = [{ id: "a" }, { id: "b" }, { id: "c" }];

describe("the persona picker's keys", () => {
  it.each([
    [1, noPersonaRow],
    [2, "a"],
    [4, "c"],
    [5, null],
    [9, null],
  ])("Ctrl+%i selects %s", (digit, row) => {
    expect(rowForDigit(digit, personas)).toBe(row);
  });

  it("selects No Persona for no active persona and for one no longer listed", () => {
    expect(selectedRow(undefined, personas)).toBe(noPersonaRow);
    expect(selectedRow("deleted", personas)).toBe(noPersonaRow);
    expect(selectedRow("b", personas)).toBe("b");
  });
});
