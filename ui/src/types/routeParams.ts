/** The parameters an address names, by the names of the pattern's ":name" segments. */
export type Params = Readonly<Record<string, string | undefined>>;
