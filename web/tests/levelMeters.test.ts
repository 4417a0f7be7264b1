import { SampleWindow, compact, footer, groupLevels, keptHeights, maxSamples } from "@/pages/recorder/audio/levels";

// Steps a meter until its bars stop moving.
function settle(meter: typeof footer | typeof compact, samples: number[], height: number): number[] {
  let heights = keptHeights([], meter.bars, meter.rest);
  for (let frame = 0; frame < 400; frame += 1) heights = meter.step(heights, meter.targets(samples, height));
  return heights;
}

describe("the sample buffer", () => {
  it("keeps the newest 4,096 samples in arrival order", () => {
    const buffer = new SampleWindow();
    for (let block = 0; block < 5; block += 1) buffer.append(Array.from({ length: 1000 }, (_, i) => block * 1000 + i));
    expect(buffer.samples).toHaveLength(maxSamples);
    expect(buffer.samples[0]).toBe(5000 - maxSamples);
    expect(buffer.samples.at(-1)).toBe(4999);
    expect([...buffer.samples]).toEqual(Array.from({ length: maxSamples }, (_, i) => 5000 - maxSamples + i));
    const small = new SampleWindow();
    small.append([1, 2]);
    small.append([3]);
    expect([...small.samples]).toEqual([1, 2, 3]);
    // A block longer than the window keeps only its own newest samples.
    small.append(Array.from({ length: maxSamples + 10 }, (_, i) => i));
    expect([...small.samples]).toEqual(Array.from({ length: maxSamples }, (_, i) => i + 10));
  });
});

describe("group levels", () => {
  it("cut the buffer into one group per bar and leave the rest unused", () => {
    // 40 samples over 18 bars: groups of 2, the last 4 samples unused.
    const samples = Array.from({ length: 40 }, (_, i) => (i >= 36 ? 255 : 0));
    expect(groupLevels(samples, 18, false)).toEqual(new Array(18).fill(0));
  });

  it("give groups of one sample for a short buffer, 0 past its end", () => {
    expect(groupLevels([255, -510, 51], 5, false)).toEqual([1, 1, 0.2, 0, 0]);
  });

  it("leave zeros out of the footer's mean but not the compact one's", () => {
    expect(groupLevels([0, 0, 0, 204], 1, true)).toEqual([0.8]);
    expect(groupLevels([0, 0, 0, 204], 1, false)).toEqual([0.2]);
  });
});

describe("the footer meter", () => {
  it.each([
    ["an empty buffer", [], 3],
    ["only zeros", new Array(4096).fill(0), 3],
    ["a mean of 255", new Array(4096).fill(255), 24],
    ["a mean above 255", new Array(4096).fill(-3000), 24],
    ["a mean of 127.5 (0.375 px, under the floor)", new Array(4096).fill(127.5), 3],
  ])("settles at the right height for %s", (_, samples, height) => {
    for (const bar of settle(footer, samples as number[], 30)) expect(bar).toBeCloseTo(height, 3);
  });

  it("moves a tenth of the way each frame, up and down alike", () => {
    expect(footer.step([3, 24], [24, 3])).toEqual([3 + 2.1, 24 - 2.1]);
  });

  it("spreads 18 bars of 6 pixels over the width", () => {
    expect(footer.x(0, 160)).toBe(0);
    expect(footer.x(17, 160) + footer.barWidth).toBeCloseTo(160);
  });
});

describe("the compact meter", () => {
  it.each([
    ["only zeros", new Array(4096).fill(0), 0.5],
    ["a mean of 255", new Array(4096).fill(255), 12],
    ["a mean of 127.5", new Array(4096).fill(127.5), 1.5],
  ])("settles at the right height for %s", (_, samples, height) => {
    for (const bar of settle(compact, samples, 16)) expect(bar).toBeCloseTo(height, 3);
  });

  it("falls half again as fast as it rises", () => {
    expect(compact.step([0, 10], [10, 0])).toEqual([1.5, 10 - 2.25]);
  });

  it("places bars and dots by their spacing", () => {
    // Narrow canvas: the spacing never drops under 2 pixels.
    expect(compact.x(11, 30)).toBe(44);
    expect(compact.x(11, 79)).toBe(11 * (2 + 5));
    expect(compact.dotX(11, 56)).toBe(11 * 5 + 0.5);
  });

  it("resets kept heights whose count does not fit", () => {
    expect(keptHeights([4, 4], 12, 0.5)).toEqual(new Array(12).fill(0.5));
    expect(keptHeights(new Array(12).fill(2), 12, 0.5)).toEqual(new Array(12).fill(2));
  });
});
