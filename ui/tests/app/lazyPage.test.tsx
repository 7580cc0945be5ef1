import { afterEach, describe, expect, it, vi } from "vitest";
import { Suspense, type ComponentType } from "react";
import { act, cleanup, render, screen } from "@testing-library/react";
import { lazyPage } from "../../src/app/lazyPage";

afterEach(cleanup);

const shown = () => <p>the page</p>;

function renderInSuspense(Page: ComponentType) {
  return render(
    <Suspense fallback={<p>fetching the page</p>}>
      <Page />
    </Suspense>,
  );
}

describe("lazy pages", () => {
  it("a page whose module has arrived renders in the first frame, without the fallback", async () => {
    const load = vi.fn(async () => ({ default: shown }));
    const page = lazyPage(load);
    await page.preload();
    await page.preload();
    act(() => {
      renderInSuspense(page.Page);
    });
    expect(screen.getByText("the page")).toBeTruthy();
    expect(screen.queryByText("fetching the page")).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("a page shown before its module arrives shows the fallback, then the page", async () => {
    let arrive!: (module: { default: () => React.ReactNode }) => void;
    const page = lazyPage(() => new Promise((resolve) => (arrive = resolve)));
    act(() => {
      renderInSuspense(page.Page);
    });
    expect(screen.getByText("fetching the page")).toBeTruthy();
    arrive({ default: shown });
    expect(await screen.findByText("the page")).toBeTruthy();
  });

  it("a failed preload is tried again by the next one", async () => {
    const load = vi
      .fn<() => Promise<{ default: () => React.ReactNode }>>()
      .mockRejectedValueOnce(new TypeError("Failed to fetch dynamically imported module"))
      .mockResolvedValueOnce({ default: shown });
    const page = lazyPage(load);
    await expect(page.preload()).rejects.toBeInstanceOf(TypeError);
    await page.preload();
    act(() => {
      renderInSuspense(page.Page);
    });
    expect(screen.getByText("the page")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
