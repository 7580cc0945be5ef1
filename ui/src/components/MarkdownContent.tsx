import { useId, useMemo } from "react";
import Markdown, { type Components, type Options } from "react-markdown";
import remarkGfm from "remark-gfm";

// The one renderer for text that came from outside (imported conversations, model answers, hits).
// Raw HTML in the source is never rendered: react-markdown turns it into plain text, since no
// raw-HTML plugin is loaded. Every URL goes through `safeMarkdownUrl`.

// Browsers drop tabs and line breaks anywhere in a URL and blanks and control characters at its
// ends, so "java\tscript:" is still a script URL: judge the URL the way the browser will read it.
function browserReading(url: string): string {
  // eslint-disable-next-line no-control-regex
  return url.replace(/[\t\n\r]/g, "").replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "");
}

const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);
const IMAGE_SCHEMES = new Set(["http:", "https:"]);
// Raster types only; an image URL never carries markup.
const DATA_IMAGE = /^data:image\/(?:png|jpeg|jpg|gif|webp|avif|bmp)(?:;[a-z0-9=._+-]*)*,/i;

/**
 * The URL to keep for `key` (`href` of a link, `src` of an image), or undefined to drop it.
 * Links: http, https, mailto and in-page "#" anchors; anything relative would move the view away
 * from its page. Images: http and https (the page's policy decides whether they load) and raster
 * data URLs.
 */
export function safeMarkdownUrl(url: string, key: string, tagName: string): string | undefined {
  const value = browserReading(url);
  if (key === "href" && tagName === "a") {
    if (value.startsWith("#")) return value;
    return absoluteWithScheme(value, LINK_SCHEMES);
  }
  if (key === "src" && tagName === "img") {
    if (DATA_IMAGE.test(value)) return value;
    return absoluteWithScheme(value, IMAGE_SCHEMES);
  }
  return undefined;
}

function absoluteWithScheme(value: string, schemes: Set<string>): string | undefined {
  // Only URLs that name their scheme: "//host/x" and "/x" are relative to the page.
  if (!/^[a-z][a-z0-9+.-]*:/i.test(value)) return undefined;
  let parsed: URL;
  try {
    parsed = new URL(value);
  } catch {
    return undefined;
  }
  return schemes.has(parsed.protocol) ? parsed.href : undefined;
}

const components: Components = {
  // Markdown yields only href, title, and the footnotes' id, aria and data attributes here.
  a({ node: _node, href, children, ...rest }) {
    if (!href) return <span className="text-slate-500 dark:text-slate-400">{children}</span>;
    if (href.startsWith("#")) {
      return (
        <a {...rest} href={href} className="text-blue-600 underline dark:text-blue-400">
          {children}
        </a>
      );
    }
    // A new window without opener: the program opens it in the system browser, never in its view.
    return (
      <a
        {...rest}
        href={href}
        target="_blank"
        rel="noopener noreferrer"
        className="text-blue-600 underline break-words dark:text-blue-400"
      >
        {children}
      </a>
    );
  },
  img({ src, alt, title }) {
    if (typeof src !== "string" || !src) return alt ? <span>{alt}</span> : null;
    return (
      <img
        src={src}
        alt={alt ?? ""}
        title={title}
        loading="lazy"
        decoding="async"
        referrerPolicy="no-referrer"
        className="my-2 inline-block max-h-96 max-w-full rounded"
      />
    );
  },
  p: ({ children }) => <p className="my-2 first:mt-0 last:mb-0">{children}</p>,
  h1: ({ children }) => <h1 className="mt-4 mb-2 text-xl font-semibold first:mt-0">{children}</h1>,
  // The footnotes' heading comes with an id and the class "sr-only".
  h2: ({ node: _node, children, className, ...rest }) => (
    <h2 {...rest} className={className ?? "mt-4 mb-2 text-lg font-semibold first:mt-0"}>
      {children}
    </h2>
  ),
  h3: ({ children }) => <h3 className="mt-3 mb-2 text-base font-semibold first:mt-0">{children}</h3>,
  h4: ({ children }) => <h4 className="mt-3 mb-1 font-semibold first:mt-0">{children}</h4>,
  h5: ({ children }) => <h5 className="mt-3 mb-1 font-semibold first:mt-0">{children}</h5>,
  h6: ({ children }) => <h6 className="mt-3 mb-1 font-semibold first:mt-0">{children}</h6>,
  ul: ({ children, className }) => (
    <ul className={`my-2 pl-6 ${className === "contains-task-list" ? "list-none pl-1" : "list-disc"}`}>{children}</ul>
  ),
  ol: ({ children, start }) => (
    <ol start={start} className="my-2 list-decimal pl-6">
      {children}
    </ol>
  ),
  li: ({ node: _node, children, className, ...rest }) => (
    <li {...rest} className={`my-0.5 ${className ?? ""}`.trim()}>
      {children}
    </li>
  ),
  input: ({ type, checked }) =>
    type === "checkbox" ? (
      <input type="checkbox" checked={!!checked} disabled readOnly className="mr-1.5 align-middle" />
    ) : null,
  blockquote: ({ children }) => (
    <blockquote className="my-2 border-l-4 border-slate-300 pl-3 text-slate-600 dark:border-slate-600 dark:text-slate-300">
      {children}
    </blockquote>
  ),
  pre: ({ children }) => (
    <pre className="my-2 overflow-x-auto rounded-lg bg-slate-100 p-3 text-sm dark:bg-slate-950">{children}</pre>
  ),
  code: ({ children, className }) => (
    <code
      className={
        className
          ? `${className} font-mono`
          : "rounded bg-slate-100 px-1 py-0.5 font-mono text-[0.9em] dark:bg-slate-800"
      }
    >
      {children}
    </code>
  ),
  table: ({ children }) => (
    <div className="my-2 overflow-x-auto">
      <table className="min-w-full border-collapse text-sm">{children}</table>
    </div>
  ),
  th: ({ children, style }) => (
    <th style={style} className="border border-slate-300 bg-slate-50 px-2 py-1 text-left font-semibold dark:border-slate-700 dark:bg-slate-800">
      {children}
    </th>
  ),
  td: ({ children, style }) => (
    <td style={style} className="border border-slate-300 px-2 py-1 align-top dark:border-slate-700">
      {children}
    </td>
  ),
  hr: () => <hr className="my-3 border-slate-200 dark:border-slate-700" />,
};

const remarkPlugins: Options["remarkPlugins"] = [remarkGfm];

type HastNode = { type: string; properties?: Record<string, unknown>; children?: HastNode[] };

// The footnotes' heading has a fixed id that the references point to; give it the rendering's
// prefix like every other footnote id.
function prefixFootnoteLabel(prefix: string) {
  const label = "footnote-label";
  const walk = (node: HastNode) => {
    const props = node.properties;
    if (props) {
      if (props.id === label) props.id = prefix + label;
      if (props.ariaDescribedBy === label) props.ariaDescribedBy = prefix + label;
      if (Array.isArray(props.ariaDescribedBy) && props.ariaDescribedBy[0] === label) {
        props.ariaDescribedBy = [prefix + label];
      }
    }
    node.children?.forEach(walk);
  };
  return () => walk;
}

/** Renders untrusted Markdown (GFM tables, footnotes, task lists) with raw HTML shown as text. */
export default function MarkdownContent({ content, className = "" }: { content: string; className?: string }) {
  // Footnote anchors get a prefix of their own, so two messages on one page never share an id.
  const id = useId();
  const { remarkRehypeOptions, rehypePlugins } = useMemo(() => {
    const prefix = `md${id.replace(/[^a-zA-Z0-9]/g, "")}-`;
    return { remarkRehypeOptions: { clobberPrefix: prefix }, rehypePlugins: [prefixFootnoteLabel(prefix)] };
  }, [id]);
  return (
    <div className={`break-words leading-relaxed ${className}`.trim()}>
      <Markdown
        remarkPlugins={remarkPlugins}
        remarkRehypeOptions={remarkRehypeOptions}
        rehypePlugins={rehypePlugins}
        urlTransform={(url, key, node) => safeMarkdownUrl(url, key, node.tagName)}
        components={components}
      >
        {content}
      </Markdown>
    </div>
  );
}
