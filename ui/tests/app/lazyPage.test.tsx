import { afterEach, describe, expect, it, vi } from "vitest";
import { Component, Suspense, type ComponentType, type ReactNode } from "react";
import { act, cleanup, render, screen } from "@testing-library/react";
import { lazyPage } from "../../src/app/lazyPage";

afterEach(cleanup);

const shown = () => <p>the page</p>;

/** Shows the message of what its children threw. */
class Caught extends Component<{ children: ReactNode }, { message: string | null }> {
  state = { message: null };
  static getDerivedStateFromError(error: Error) {
    return { message: error.message };
  }
  render() {
    return this.state.message === null ? this.props.children : <p role="alert">{this.state.message}</p>;
  }
}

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

  it("a page shown before its module arrives shows the route's fallback without suspending, then the page", async () => {
    let arrive!: (module: { default: () => React.ReactNode }) => void;
    const page = lazyPage(() => new Promise((resolve) => (arrive = resolve)));
    act(() => {
      renderInSuspense(page.Page);
    });
    expect(screen.getByText("Loading workspace...")).toBeTruthy();
    expect(screen.queryByText("fetching the page")).toBeNull();
    await act(async () => arrive({ default: shown }));
    expect(screen.getByText("the page")).toBeTruthy();
    expect(screen.queryByText("Loading workspace...")).toBeNull();
  });

  it("a module that fails to arrive is thrown from the page's render", async () => {
    const page = lazyPage(() => Promise.reject(new TypeError("Failed to fetch dynamically imported module")));
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => {
      render(
        <Caught>
          <page.Page />
        </Caught>,
      );
    });
    expect(screen.getByRole("alert").textContent).toBe("Failed to fetch dynamically imported module");
    logged.mockRestore();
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
