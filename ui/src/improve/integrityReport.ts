// The dataset integrity report: a pure function of the candidate list. It finds exact duplicates (equal
// normalised content), near duplicates (word 3-gram Jaccard overlap), lineage leakage between train and eval and
// malformed examples. The near-duplicate search is a prefix-filtered join over an inverted index of shingles
// with a size-ratio bound, which finds exactly the pairs an all-pairs scan finds. An optional cache keeps each
// candidate's text facts and the near pairs, so a change of splits or qualities re-uses every similarity and an
// edit compares only the edited texts again.
//
// This module has no imports on purpose: the bench loads it on its own in node and in the browser.

export const INTEGRITY_ALGORITHM_VERSION = "quillnote.dataset_integrity.v1";
export const NEAR_DUPLICATE_THRESHOLD = 0.82;
// The threshold as a fraction, for the exact integer bounds of the pruning.
const THRESHOLD_NUMERATOR = 82;
const THRESHOLD_DENOMINATOR = 100;
const SHORT_RESPONSE_CHARS = 20;
const OVERSIZE_CHARS = 100000;

export interface IntegrityInput {
  id: string;
  source: string;
  source_id: string;
  system: string;
  prompt: string;
  response: string;
  split: string;
  provenance?: Record<string, unknown> | null;
}

export type IssueSeverity = "blocking" | "warning";

export interface IntegrityIssue {
  code: string;
  severity: IssueSeverity;
  message: string;
  related_ids: string[];
}

export interface CandidateIntegrity {
  fingerprint: string;
  lineage_key: string;
  token_estimate: number;
  issues: IntegrityIssue[];
}

export interface NearPair {
  left_id: string;
  right_id: string;
  similarity: number;
}

export interface LeakageGroup {
  lineage_key: string;
  candidate_ids: string[];
}

export interface DatasetIntegrityReport {
  algorithm_version: string;
  candidates: Record<string, CandidateIntegrity>;
  exact_groups: string[][];
  near_pairs: NearPair[];
  leakage_groups: LeakageGroup[];
  blocking_count: number;
  warning_count: number;
  valid_export_ids: string[];
}

// U+0000–U+0008, U+000B, U+000C, U+000E–U+001F and U+007F; tab, line feed and carriage return are allowed.
// eslint-disable-next-line no-control-regex
const CONTROL_TEST = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/;
// eslint-disable-next-line no-control-regex
const CONTROL_ALL = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/g;
const WHITE_RUN = /\s+/g;

/** NFKC, lower case, control characters deleted, white-space runs made one blank, trimmed. */
export function normalizeIntegrityText(text: string): string {
  return text.normalize("NFKC").toLowerCase().replace(CONTROL_ALL, "").replace(WHITE_RUN, " ").trim();
}

const utf8 = new TextEncoder();

/** FNV-1a 64 over the UTF-8 bytes of the text, as 16 lowercase hexadecimal digits. */
export function fnv1a64Hex(text: string): string {
  const bytes = utf8.encode(text);
  // The 64-bit state as four 16-bit limbs (h0 lowest), so every product stays exact in a double.
  let h0 = 0x2325;
  let h1 = 0x8422;
  let h2 = 0x9ce4;
  let h3 = 0xcbf2;
  for (let i = 0; i < bytes.length; i++) {
    h0 ^= bytes[i];
    // Multiply by the prime 2^40 + 0x1b3: h * 0x1b3 plus h shifted left by 40 bits.
    const t0 = h0 * 0x1b3;
    const t1 = h1 * 0x1b3 + (t0 >>> 16);
    const t2 = h2 * 0x1b3 + (h0 << 8) + (t1 >>> 16);
    const t3 = h3 * 0x1b3 + (h1 << 8) + (t2 >>> 16);
    h0 = t0 & 0xffff;
    h1 = t1 & 0xffff;
    h2 = t2 & 0xffff;
    h3 = t3 & 0xffff;
  }
  return hex4(h3) + hex4(h2) + hex4(h1) + hex4(h0);
}

function hex4(limb: number): string {
  return limb.toString(16).padStart(4, "0");
}

/** The words of the normalised prompt and response: fewer than 3 words give the words, else every 3-gram. */
export function shingleStrings(prompt: string, response: string): string[] {
  return shinglesOfNormalized(normalizeIntegrityText(`${prompt}\n${response}`));
}

function shinglesOfNormalized(normalized: string): string[] {
  if (normalized === "") return [];
  const words = normalized.split(" ");
  if (words.length < 3) return [...new Set(words)];
  const grams = new Set<string>();
  for (let i = 0; i + 2 < words.length; i++) grams.add(`${words[i]} ${words[i + 1]} ${words[i + 2]}`);
  return [...grams];
}

/** Jaccard index of two sets given as ascending arrays of token numbers; 0 when either is empty. */
export function jaccardSorted(a: ArrayLike<number>, b: ArrayLike<number>): number {
  if (a.length === 0 || b.length === 0) return 0;
  const shared = intersectionSize(a, b);
  return shared / (a.length + b.length - shared);
}

function intersectionSize(a: ArrayLike<number>, b: ArrayLike<number>): number {
  let i = 0;
  let j = 0;
  let shared = 0;
  while (i < a.length && j < b.length) {
    const x = a[i];
    const y = b[j];
    if (x === y) {
      shared++;
      i++;
      j++;
    } else if (x < y) i++;
    else j++;
  }
  return shared;
}

function meetsThreshold(similarity: number): boolean {
  return similarity >= NEAR_DUPLICATE_THRESHOLD;
}

/** The smallest overlap o with o / size ≥ threshold, in integers so that a ratio of exactly 0.82 is kept. */
function minimumOverlap(size: number): number {
  return Math.floor((THRESHOLD_NUMERATOR * size + THRESHOLD_DENOMINATOR - 1) / THRESHOLD_DENOMINATOR);
}

/** True when a set of `smaller` tokens can still reach the threshold with one of `larger` tokens. */
function sizesCompatible(smaller: number, larger: number): boolean {
  return THRESHOLD_DENOMINATOR * smaller >= THRESHOLD_NUMERATOR * larger;
}

/** A near pair by candidate positions, left before right. */
export interface IndexedPair {
  left: number;
  right: number;
  similarity: number;
}

/** Every pair (in position order) of sets whose Jaccard index reaches the threshold, by comparing all pairs. */
export function nearPairsNaive(sets: ArrayLike<number>[]): IndexedPair[] {
  const pairs: IndexedPair[] = [];
  for (let i = 0; i < sets.length; i++) {
    for (let j = i + 1; j < sets.length; j++) {
      const similarity = jaccardSorted(sets[i], sets[j]);
      if (meetsThreshold(similarity)) pairs.push({ left: i, right: j, similarity });
    }
  }
  return pairs;
}

/**
 * The same pairs as `nearPairsNaive`, found with a prefix filter: tokens are ranked rarest first, sets are
 * visited by size, and a set is compared only with earlier sets that share a token of both prefixes and whose
 * size is within the ratio bound. Two sets at or above the threshold always share such a token.
 */
export function nearPairsPruned(sets: ArrayLike<number>[]): IndexedPair[] {
  // Tokens are small non-negative integers, so frequencies and ranks live in typed arrays.
  let tokenLimit = 0;
  for (const set of sets) for (let k = 0; k < set.length; k++) if (set[k] >= tokenLimit) tokenLimit = set[k] + 1;
  const frequency = new Int32Array(tokenLimit);
  let highest = 0;
  for (const set of sets) {
    for (let k = 0; k < set.length; k++) {
      const f = ++frequency[set[k]];
      if (f > highest) highest = f;
    }
  }
  // Rank by (frequency, token) with a counting sort: rarest first.
  const start = new Int32Array(highest + 2);
  for (let t = 0; t < tokenLimit; t++) if (frequency[t] > 0) start[frequency[t] + 1]++;
  for (let f = 1; f < start.length; f++) start[f] += start[f - 1];
  const rankOf = new Int32Array(tokenLimit);
  for (let t = 0; t < tokenLimit; t++) if (frequency[t] > 0) rankOf[t] = start[frequency[t]]++;
  const rankedSets = sets.map((set) => {
    const ranks = new Int32Array(set.length);
    for (let k = 0; k < set.length; k++) ranks[k] = rankOf[set[k]];
    return ranks.sort();
  });

  const order = sets.map((_, i) => i).filter((i) => sets[i].length > 0);
  order.sort((x, y) => sets[x].length - sets[y].length || x - y);
  const postings: (number[] | undefined)[] = new Array(tokenLimit);
  const seenBy = new Int32Array(sets.length).fill(-1);
  const pairs: IndexedPair[] = [];
  for (const current of order) {
    const ranks = rankedSets[current];
    const size = ranks.length;
    const prefix = size - minimumOverlap(size) + 1;
    for (let k = 0; k < prefix; k++) {
      const list = postings[ranks[k]];
      if (list === undefined) continue;
      for (const other of list) {
        if (seenBy[other] === current) continue;
        seenBy[other] = current;
        if (!sizesCompatible(rankedSets[other].length, size)) continue;
        const similarity = jaccardSorted(rankedSets[other], ranks);
        if (meetsThreshold(similarity)) {
          pairs.push(other < current ? { left: other, right: current, similarity } : { left: current, right: other, similarity });
        }
      }
    }
    for (let k = 0; k < prefix; k++) {
      const list = postings[ranks[k]];
      if (list === undefined) postings[ranks[k]] = [current];
      else list.push(current);
    }
  }
  return pairs.sort(comparePairs);
}

function comparePairs(a: IndexedPair, b: IndexedPair): number {
  return a.left - b.left || a.right - b.right;
}

/** What the report needs of a candidate's texts; none of it depends on the split. */
interface TextFacts {
  // The texts analysed; the same string objects in the next list are recognised without reading them.
  system: string;
  prompt: string;
  response: string;
  fingerprint: string;
  tokenEstimate: number;
  ownIssues: IntegrityIssue[];
  shingles: Int32Array;
}

/**
 * Carries work from one report to the next. Pass the same cache to every `buildIntegrityReport` call of a page;
 * it never changes a report's content, only how much is computed again.
 */
export interface IntegrityCache {
  wordIds: Map<string, number>;
  shingles: ShingleTable;
  facts: Map<string, TextFacts>;
  /** Near pairs by candidate id ("left\u0000right", left the earlier at the time found), with their similarity. */
  pairs: Map<string, { a: string; b: string; similarity: number }> | null;
  /** Ids whose current texts the pairs cover. */
  pairedIds: Set<string>;
  /** Token number to the ids that have held it; a superset, since stale entries are checked again. */
  postings: Map<number, string[]> | null;
}

export function createIntegrityCache(): IntegrityCache {
  return { wordIds: new Map(), shingles: new ShingleTable(), facts: new Map(), pairs: null, pairedIds: new Set(), postings: null };
}

function sameTexts(facts: TextFacts, candidate: IntegrityInput): boolean {
  return facts.system === candidate.system && facts.prompt === candidate.prompt && facts.response === candidate.response;
}

// Shingles become numbers: words are numbered, and a shingle (three word numbers, or one word and two -1s) is
// numbered through an open-addressing table, which is much cheaper than a map over shingle texts.
class ShingleTable {
  private mask = (1 << 16) - 1;
  private keys = new Int32Array((this.mask + 1) * 3);
  private values = new Int32Array(this.mask + 1).fill(-1);
  size = 0;

  numberOf(a: number, b: number, c: number): number {
    if (this.size * 2 >= this.mask) this.grow();
    let slot = this.hash(a, b, c) & this.mask;
    for (;;) {
      const value = this.values[slot];
      if (value === -1) {
        this.keys[slot * 3] = a;
        this.keys[slot * 3 + 1] = b;
        this.keys[slot * 3 + 2] = c;
        this.values[slot] = this.size;
        return this.size++;
      }
      if (this.keys[slot * 3] === a && this.keys[slot * 3 + 1] === b && this.keys[slot * 3 + 2] === c) return value;
      slot = (slot + 1) & this.mask;
    }
  }

  private hash(a: number, b: number, c: number): number {
    let h = Math.imul(a, 0x9e3779b1) ^ Math.imul(b + 0x7f4a7c15, 0x85ebca6b);
    h = Math.imul(h ^ (h >>> 15), 0xc2b2ae35) ^ Math.imul(c + 0x165667b1, 0x27d4eb2f);
    return (h ^ (h >>> 13)) >>> 0;
  }

  private grow(): void {
    const oldKeys = this.keys;
    const oldValues = this.values;
    this.mask = this.mask * 2 + 1;
    this.keys = new Int32Array((this.mask + 1) * 3);
    this.values = new Int32Array(this.mask + 1).fill(-1);
    for (let slot = 0; slot < oldValues.length; slot++) {
      if (oldValues[slot] === -1) continue;
      const a = oldKeys[slot * 3];
      const b = oldKeys[slot * 3 + 1];
      const c = oldKeys[slot * 3 + 2];
      let next = this.hash(a, b, c) & this.mask;
      while (this.values[next] !== -1) next = (next + 1) & this.mask;
      this.keys[next * 3] = a;
      this.keys[next * 3 + 1] = b;
      this.keys[next * 3 + 2] = c;
      this.values[next] = oldValues[slot];
    }
  }
}

function tokenSet(cache: IntegrityCache, normalized: string): Int32Array {
  if (normalized === "") return new Int32Array(0);
  const words = normalized.split(" ");
  const wordNumbers = new Int32Array(words.length);
  for (let k = 0; k < words.length; k++) {
    let n = cache.wordIds.get(words[k]);
    if (n === undefined) {
      n = cache.wordIds.size;
      cache.wordIds.set(words[k], n);
    }
    wordNumbers[k] = n;
  }
  let tokens: Int32Array;
  if (words.length < 3) {
    tokens = wordNumbers.map((n) => cache.shingles.numberOf(n, -1, -1));
  } else {
    tokens = new Int32Array(words.length - 2);
    for (let k = 0; k + 2 < wordNumbers.length; k++) {
      tokens[k] = cache.shingles.numberOf(wordNumbers[k], wordNumbers[k + 1], wordNumbers[k + 2]);
    }
  }
  tokens.sort();
  // Repeated shingles count once in a set.
  let size = 0;
  for (let k = 0; k < tokens.length; k++) if (k === 0 || tokens[k] !== tokens[k - 1]) tokens[size++] = tokens[k];
  return tokens.slice(0, size);
}

function joinNormalized(a: string, b: string): string {
  return a === "" ? b : b === "" ? a : `${a} ${b}`;
}

function isBlank(text: string): boolean {
  return text.trim() === "";
}

function issue(code: string, severity: IssueSeverity, message: string, related: string[] = []): IntegrityIssue {
  return { code, severity, message, related_ids: related };
}

function computeFacts(cache: IntegrityCache, candidate: IntegrityInput): TextFacts {
  const { system, prompt, response } = candidate;
  // Normalising each text once: the line feeds between them become blanks, so the joined normal form is the
  // non-empty parts joined by blanks.
  const normalSystem = normalizeIntegrityText(system);
  const normalPrompt = normalizeIntegrityText(prompt);
  const normalResponse = normalizeIntegrityText(response);
  const normalizedAll = joinNormalized(normalSystem, joinNormalized(normalPrompt, normalResponse));
  const totalLength = system.length + prompt.length + response.length;
  const ownIssues: IntegrityIssue[] = [];
  if (isBlank(system)) ownIssues.push(issue("empty_system", "warning", "System instruction is empty."));
  if (isBlank(prompt)) ownIssues.push(issue("empty_prompt", "blocking", "Prompt is empty."));
  if (isBlank(response)) ownIssues.push(issue("empty_response", "blocking", "Response is empty."));
  else if (normalResponse.length < SHORT_RESPONSE_CHARS) {
    ownIssues.push(issue("short_response", "warning", "Response is shorter than 20 normalized characters."));
  }
  if (totalLength > OVERSIZE_CHARS) {
    ownIssues.push(
      issue("oversize_example", "warning", "Example exceeds 100,000 characters and may exceed the target context window."),
    );
  }
  if (CONTROL_TEST.test(system) || CONTROL_TEST.test(prompt) || CONTROL_TEST.test(response)) {
    ownIssues.push(issue("control_characters", "blocking", "Example contains unsupported control characters."));
  }
  return {
    system,
    prompt,
    response,
    fingerprint: fnv1a64Hex(normalizedAll),
    tokenEstimate: Math.ceil(totalLength / 4),
    ownIssues,
    shingles: tokenSet(cache, joinNormalized(normalPrompt, normalResponse)),
  };
}

/** "run:" + run id (or source run id); else source kind and source id; else the candidate's source and id. */
export function lineageKey(candidate: IntegrityInput): string {
  const provenance = candidate.provenance ?? {};
  const runId = provenance.run_id ?? provenance.source_run_id;
  if (runId !== undefined && runId !== null) return `run:${String(runId)}`;
  const kind = provenance.source_kind;
  const sourceId = provenance.source_id;
  if (typeof kind === "string" && kind !== "" && sourceId !== undefined && sourceId !== null) {
    return `${kind}:${String(sourceId)}`;
  }
  return `${candidate.source}:${candidate.source_id}`;
}

function pairKey(a: string, b: string): string {
  return `${a}\u0000${b}`;
}

// Above this share of changed candidates a fresh pruned search is cheaper than comparing each one again.
const INCREMENTAL_LIMIT_SHARE = 0.05;
const INCREMENTAL_LIMIT_MIN = 64;

/** Brings the cached near pairs up to date with the candidates' current texts. */
function refreshNearPairs(cache: IntegrityCache, candidates: IntegrityInput[], facts: TextFacts[], changed: Set<string>): void {
  const ids = candidates.map((c) => c.id);
  const present = new Set(ids);
  const removed = [...cache.pairedIds].filter((id) => !present.has(id));
  const dirtyCount = changed.size + removed.length;
  const incremental =
    cache.pairs !== null && dirtyCount <= Math.max(INCREMENTAL_LIMIT_MIN, candidates.length * INCREMENTAL_LIMIT_SHARE);
  if (!incremental) {
    const found = nearPairsPruned(facts.map((f) => f.shingles));
    cache.pairs = new Map();
    for (const pair of found) {
      const a = ids[pair.left];
      const b = ids[pair.right];
      cache.pairs.set(pairKey(a, b), { a, b, similarity: pair.similarity });
    }
    cache.pairedIds = new Set(ids);
    cache.postings = null;
    return;
  }
  if (dirtyCount === 0) return;
  const pairs = cache.pairs!;
  const gone = new Set([...changed, ...removed]);
  for (const [key, pair] of pairs) if (gone.has(pair.a) || gone.has(pair.b)) pairs.delete(key);
  for (const id of removed) cache.pairedIds.delete(id);
  const position = new Map<string, number>();
  ids.forEach((id, index) => position.set(id, index));
  if (cache.postings === null) {
    cache.postings = new Map();
    facts.forEach((f, index) => addPostings(cache.postings!, f.shingles, ids[index]));
  } else {
    for (const id of changed) addPostings(cache.postings, facts[position.get(id)!].shingles, id);
  }
  for (const id of changed) {
    const mine = facts[position.get(id)!].shingles;
    const checked = new Set<string>([id]);
    for (let k = 0; k < mine.length; k++) {
      for (const other of cache.postings.get(mine[k]) ?? []) {
        if (checked.has(other)) continue;
        checked.add(other);
        const otherIndex = position.get(other);
        if (otherIndex === undefined) continue;
        // A pair of two changed candidates is found from both sides; keep it once.
        if (changed.has(other) && pairs.has(pairKey(other, id))) continue;
        const theirs = facts[otherIndex].shingles;
        if (!sizesCompatible(Math.min(mine.length, theirs.length), Math.max(mine.length, theirs.length))) continue;
        const similarity = jaccardSorted(mine, theirs);
        if (meetsThreshold(similarity)) pairs.set(pairKey(id, other), { a: id, b: other, similarity });
      }
    }
    cache.pairedIds.add(id);
  }
}

function addPostings(postings: Map<number, string[]>, tokens: Int32Array, id: string): void {
  for (let k = 0; k < tokens.length; k++) {
    const list = postings.get(tokens[k]);
    if (list === undefined) postings.set(tokens[k], [id]);
    else list.push(id);
  }
}

function addIssueOnce(issues: IntegrityIssue[], next: IntegrityIssue): void {
  const related = next.related_ids.join("\u0000");
  if (issues.some((old) => old.code === next.code && old.related_ids.join("\u0000") === related)) return;
  issues.push(next);
}

/**
 * Builds the integrity report of the candidates in their order. With a cache, unchanged texts are not analysed
 * again and the near pairs of unchanged texts are kept; the answer is the same as without one.
 */
export function buildIntegrityReport(candidates: IntegrityInput[], cache?: IntegrityCache): DatasetIntegrityReport {
  const ids = candidates.map((c) => c.id);
  // Ids name cache entries; a list that repeats one is analysed afresh.
  const working = cache !== undefined && new Set(ids).size === ids.length ? cache : createIntegrityCache();
  const changed = new Set<string>();
  const facts = candidates.map((candidate) => {
    const known = working.facts.get(candidate.id);
    if (known !== undefined && sameTexts(known, candidate) && working.pairedIds.has(candidate.id)) return known;
    const fresh = computeFacts(working, candidate);
    working.facts.set(candidate.id, fresh);
    changed.add(candidate.id);
    return fresh;
  });
  refreshNearPairs(working, candidates, facts, changed);
  for (const id of [...working.facts.keys()]) if (!working.pairedIds.has(id)) working.facts.delete(id);

  const position = new Map<string, number>();
  ids.forEach((id, index) => position.set(id, index));
  const entries: CandidateIntegrity[] = candidates.map((candidate, index) => ({
    fingerprint: facts[index].fingerprint,
    lineage_key: lineageKey(candidate),
    token_estimate: facts[index].tokenEstimate,
    issues: facts[index].ownIssues.map((own) => ({ ...own, related_ids: [...own.related_ids] })),
  }));
  const excluded = candidates.map((c) => c.split === "excluded");

  // Exact duplicates, in order of each fingerprint's first appearance.
  const byFingerprint = new Map<string, number[]>();
  entries.forEach((entry, index) => {
    const group = byFingerprint.get(entry.fingerprint);
    if (group === undefined) byFingerprint.set(entry.fingerprint, [index]);
    else group.push(index);
  });
  const exactGroups: string[][] = [];
  for (const members of byFingerprint.values()) {
    if (members.length < 2) continue;
    const splits = new Set(members.filter((m) => !excluded[m]).map((m) => candidates[m].split));
    const blocking = splits.size > 1;
    for (const member of members) {
      const related = members.filter((other) => other !== member).map((other) => ids[other]);
      addIssueOnce(
        entries[member].issues,
        blocking
          ? issue("exact_duplicate", "blocking", "Exact content appears in both train and eval.", related)
          : issue("exact_duplicate", "warning", "Content exactly matches another candidate in the same split.", related),
      );
    }
    exactGroups.push(members.map((m) => ids[m]));
  }

  // Near duplicates, in candidate order, skipping pairs that share a fingerprint.
  const indexed: IndexedPair[] = [];
  for (const pair of working.pairs!.values()) {
    const x = position.get(pair.a)!;
    const y = position.get(pair.b)!;
    if (entries[x].fingerprint === entries[y].fingerprint) continue;
    indexed.push(x < y ? { left: x, right: y, similarity: pair.similarity } : { left: y, right: x, similarity: pair.similarity });
  }
  indexed.sort(comparePairs);
  const nearPairs: NearPair[] = [];
  for (const { left, right, similarity } of indexed) {
    nearPairs.push({ left_id: ids[left], right_id: ids[right], similarity });
    const percent = Math.round(similarity * 100);
    const crossSplit = !excluded[left] && !excluded[right] && candidates[left].split !== candidates[right].split;
    for (const [self, other] of [
      [left, right],
      [right, left],
    ]) {
      addIssueOnce(
        entries[self].issues,
        crossSplit
          ? issue("near_duplicate", "blocking", `Content is ${percent}% similar to ${ids[other]} in the other split.`, [ids[other]])
          : issue("near_duplicate", "warning", `Content is ${percent}% similar to ${ids[other]}.`, [ids[other]]),
      );
    }
  }

  // Lineage leakage: one family outside `excluded` in both train and eval.
  const families = new Map<string, number[]>();
  entries.forEach((entry, index) => {
    const family = families.get(entry.lineage_key);
    if (family === undefined) families.set(entry.lineage_key, [index]);
    else family.push(index);
  });
  const leakageGroups: LeakageGroup[] = [];
  for (const [key, members] of families) {
    const active = members.filter((m) => !excluded[m]);
    const splits = new Set(active.map((m) => candidates[m].split));
    if (!splits.has("train") || !splits.has("eval")) continue;
    for (const member of active) {
      const related = active.filter((other) => other !== member).map((other) => ids[other]);
      addIssueOnce(
        entries[member].issues,
        issue("split_leakage", "blocking", `Lineage family ${key} appears in both train and eval.`, related),
      );
    }
    leakageGroups.push({ lineage_key: key, candidate_ids: active.map((m) => ids[m]) });
  }

  let blockingCount = 0;
  let warningCount = 0;
  const validExportIds: string[] = [];
  const report: Record<string, CandidateIntegrity> = {};
  entries.forEach((entry, index) => {
    report[ids[index]] = entry;
    if (excluded[index]) return;
    let blocked = false;
    for (const found of entry.issues) {
      if (found.severity === "blocking") {
        blockingCount++;
        blocked = true;
      } else warningCount++;
    }
    if (!blocked) validExportIds.push(ids[index]);
  });

  return {
    algorithm_version: INTEGRITY_ALGORITHM_VERSION,
    candidates: report,
    exact_groups: exactGroups,
    near_pairs: nearPairs,
    leakage_groups: leakageGroups,
    blocking_count: blockingCount,
    warning_count: warningCount,
    valid_export_ids: validExportIds,
  };
}
