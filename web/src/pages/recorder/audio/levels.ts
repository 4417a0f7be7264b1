// The level meters' arithmetic, kept free of the canvas so it can be checked alone.

export const maxSamples = 4096;

// The newest samples, at most 4,096, in arrival order, in one array of fixed size:
// blocks come a hundred times a second, and a new list for each would keep the
// page's collector busy.
export class SampleWindow {
  private readonly values = new Float64Array(maxSamples);
  private length = 0;

  append(block: readonly number[]): void {
    const taken = Math.min(block.length, maxSamples);
    const kept = Math.min(this.length, maxSamples - taken);
    this.values.copyWithin(maxSamples - taken - kept, maxSamples - kept);
    const from = block.length - taken;
    for (let i = 0; i < taken; i += 1) this.values[maxSamples - taken + i] = block[from + i]!;
    this.length = kept + taken;
  }

  // A view of the samples, oldest first, that the next block changes.
  get samples(): Float64Array {
    return this.values.subarray(maxSamples - this.length);
  }
}

// Levels from 0 to 1, one per bar: the buffer in equal groups (samples after the
// last group unused, a group past the end at 0); a group's mean absolute value over
// 255 (not 32,767, so ordinary speech fills a bar), clamped. Without zeros in the
// mean when `skipZeros`.
export function groupLevels(samples: ArrayLike<number>, bars: number, skipZeros: boolean): number[] {
  const size = Math.max(1, Math.floor(samples.length / bars));
  const levels: number[] = [];
  for (let bar = 0; bar < bars; bar += 1) {
    const end = Math.min((bar + 1) * size, samples.length);
    let sum = 0;
    let counted = 0;
    for (let i = bar * size; i < end; i += 1) {
      const value = Math.abs(samples[i]!);
      if (skipZeros && value === 0) continue;
      sum += value;
      counted += 1;
    }
    const mean = counted === 0 ? 0 : sum / counted;
    levels.push(Math.min(1, Math.max(0, mean / 255)));
  }
  return levels;
}

function silent(samples: ArrayLike<number>): boolean {
  for (let i = 0; i < samples.length; i += 1) if (samples[i] !== 0) return false;
  return true;
}

export const footer = {
  bars: 18,
  barWidth: 6,
  radius: 2,
  rest: 3,
  // Loud speech stands out, background noise stays near the floor.
  targets(samples: ArrayLike<number>, canvasHeight: number): number[] {
    if (silent(samples)) return new Array<number>(footer.bars).fill(footer.rest);
    return groupLevels(samples, footer.bars, true).map((level) => Math.max(footer.rest, level ** 6 * canvasHeight * 0.8));
  },
  step(heights: readonly number[], targets: readonly number[]): number[] {
    return heights.map((height, i) => height + (targets[i]! - height) * 0.1);
  },
  x(bar: number, canvasWidth: number): number {
    const gap = (canvasWidth - footer.bars * footer.barWidth) / (footer.bars - 1);
    return bar * (footer.barWidth + gap);
  },
};

export const compact = {
  bars: 12,
  barWidth: 2,
  rest: 0.5,
  dotRadius: 1,
  targets(samples: ArrayLike<number>, canvasHeight: number): number[] {
    if (silent(samples)) return new Array<number>(compact.bars).fill(compact.rest);
    return groupLevels(samples, compact.bars, false).map((level) => Math.max(compact.rest, level ** 3 * canvasHeight * 0.75));
  },
  // Bars fall half again as fast as they rise.
  step(heights: readonly number[], targets: readonly number[]): number[] {
    return heights.map((height, i) => {
      const target = targets[i]!;
      return height + (target - height) * (target >= height ? 0.15 : 0.225);
    });
  },
  x(bar: number, canvasWidth: number): number {
    return bar * (compact.barWidth + Math.max(2, (canvasWidth - 24) / 11));
  },
  dotX(dot: number, canvasWidth: number): number {
    return dot * (1 + (canvasWidth - 12) / 11) + 0.5;
  },
};

// The heights after `frames` display frames of `step` toward the same targets.
export function advance(
  step: (heights: readonly number[], targets: readonly number[]) => number[],
  heights: number[],
  targets: readonly number[],
  frames: number,
): number[] {
  for (let i = 0; i < frames; i += 1) heights = step(heights, targets);
  return heights;
}

// A meter's kept heights, back at rest when their number does not fit the meter.
export function keptHeights(heights: readonly number[], bars: number, rest: number): number[] {
  return heights.length === bars ? [...heights] : new Array<number>(bars).fill(rest);
}
