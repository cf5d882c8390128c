// Which answers may still change a screen. Reads (refreshes, polls) and changes (start, stop,
// an update request) overlap on one thread; a read's answer counts only while it is the newest
// read and no change began or ended since it was sent, and nothing counts once the owner has
// gone, when the reads still on their way are cancelled too.

export interface Read {
  /** Cancelled when the owner goes away; a newer read does not cancel an older one. */
  readonly signal: AbortSignal;
  /** The owner is still there and no read began after this one. */
  newest(): boolean;
  /** Newest, and no change began or ended while this read was on its way. */
  current(): boolean;
  /** The read has settled; its handle is no longer cancelled with the others. */
  end(): void;
}

export class RequestBook {
  private live = true;
  private reads = 0;
  private generation = 0;
  private changes = 0;
  private readonly running = new Set<AbortController>();

  /** The owner is there (again). */
  open(): void {
    this.live = true;
  }

  /** The owner has gone: every answer still on its way is dropped and every read cancelled. */
  close(): void {
    this.live = false;
    this.reads++;
    for (const handle of this.running) handle.abort();
    this.running.clear();
  }

  isOpen(): boolean {
    return this.live;
  }

  /** True while a change has begun and not yet ended. */
  changing(): boolean {
    return this.changes > 0;
  }

  beginRead(): Read {
    const number = ++this.reads;
    const generation = this.generation;
    const handle = new AbortController();
    this.running.add(handle);
    const newest = () => this.live && this.reads === number;
    return {
      signal: handle.signal,
      newest,
      current: () => newest() && this.generation === generation,
      end: () => void this.running.delete(handle),
    };
  }

  /** Begins a change and returns the call that ends it; both make every read on its way stale. */
  beginChange(): () => void {
    this.generation++;
    this.changes++;
    return () => {
      this.generation++;
      this.changes--;
    };
  }
}
