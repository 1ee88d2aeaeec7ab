// The pictures the tiles show, by thumbnail name, apart from the gallery's
// days and order: setting one picture tells that one tile, so a tile's picture
// costs the same in a gallery of twenty captures as in one of thousands.
export class TilePictures {
  private readonly urls = new Map<string, string>();
  private readonly listeners = new Map<string, Set<() => void>>();

  // The page URL the tile of `name` shows; "" while it has none.
  get(name: string): string {
    return this.urls.get(name) ?? "";
  }

  set(name: string, url: string): void {
    if (this.get(name) === url) return;
    if (url) this.urls.set(name, url);
    else this.urls.delete(name);
    this.listeners.get(name)?.forEach((cb) => cb());
  }

  // Every tile back to its placeholder.
  clear(): void {
    const had = [...this.urls.keys()];
    this.urls.clear();
    for (const name of had) this.listeners.get(name)?.forEach((cb) => cb());
  }

  subscribe(name: string, cb: () => void): () => void {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(cb);
    return () => {
      set.delete(cb);
      if (set.size === 0 && this.listeners.get(name) === set) this.listeners.delete(name);
    };
  }
}
