// The gallery heading and body of the home page: the day groups and their tiles.
import { Button, Dropdown, Tooltip } from "antd";
import { createContext, useContext, useEffect, useRef, useState, type RefObject } from "react";
import { useStore } from "zustand";
import { showWindow } from "../../shared/commands";
import { IconFont } from "../../shared/icons/IconFont";
import { texts } from "../../shared/texts";
import { badgeText, type GalleryItem } from "./names";
import type { GalleryService } from "./service";

export const GalleryContext = createContext<GalleryService | null>(null);
const useGallery = () => {
  const g = useContext(GalleryContext);
  if (!g) throw new Error("the gallery is missing");
  return g;
};

// Tiles load their picture only within this distance of the visible body.
const NEAR_PX = 100;

const pad = (n: number) => String(n).padStart(2, "0");
function localDateTime(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// Whether the element lies within NEAR_PX of the visible part of `root`.
function useNear(ref: RefObject<HTMLElement | null>, root: RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver((entries) => setNear(entries.some((e) => e.isIntersecting)), {
      root: root.current,
      rootMargin: `${NEAR_PX}px`,
      threshold: 0,
    });
    io.observe(el);
    return () => io.disconnect();
  }, [ref, root]);
  return near;
}

function LazyImage({ item, body, onOpen }: { item: GalleryItem; body: RefObject<HTMLElement | null>; onOpen: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const near = useNear(box, body);
  return (
    <div ref={box} className="gallery-lazy" onClick={onOpen} data-file={item.fileName}>
      {near &&
        (item.url ? (
          <img className="gallery-picture" src={item.url} alt={`${texts.imageAlt}${localDateTime(item.date)}`} />
        ) : (
          <IconFont type="icon-TovikFilled2" className="gallery-placeholder" />
        ))}
    </div>
  );
}

function Tile({ item, body }: { item: GalleryItem; body: RefObject<HTMLElement | null> }) {
  const gallery = useGallery();
  const badge = badgeText(item);
  const menu = [
    { key: "preview", icon: <IconFont type="icon-ExpandOutlined" />, label: texts.preview },
    { key: "copy", icon: <IconFont type="icon-CopyOutlined1" />, label: texts.copy },
    ...(item.fileType === "png" ? [{ key: "edit", icon: <IconFont type="icon-EditOutlined" />, label: texts.edit }] : []),
    { key: "delete", icon: <IconFont type="icon-DeleteOutlined" />, label: texts.delete, danger: true },
  ];
  const onMenu = ({ key, domEvent }: { key: string; domEvent: { stopPropagation(): void } }) => {
    domEvent.stopPropagation();
    if (key === "preview") void gallery.openItem(item);
    else if (key === "copy") void gallery.copyItem(item);
    else if (key === "edit") void gallery.openItem(item, "edit");
    else if (key === "delete") void gallery.deleteItem(item);
  };
  return (
    <div className="gallery-tile group">
      <LazyImage item={item} body={body} onOpen={() => void gallery.openItem(item)} />
      {badge && <span className="gallery-badge">{badge}</span>}
      {item.url && (
        <Dropdown
          menu={{ items: menu, onClick: onMenu }}
          trigger={["click"]}
          placement="bottomRight"
          overlayClassName="gallery-item-menu"
          overlayStyle={{ width: 85 }}
          align={{ offset: [28, 4] }}
        >
          <span className="gallery-more" onClick={(e) => e.stopPropagation()}>
            <IconFont type="icon-MoreOutlined" />
          </span>
        </Dropdown>
      )}
    </div>
  );
}

export function GalleryHeading() {
  const gallery = useGallery();
  const empty = useStore(gallery.store, (s) => s.gallery.length === 0);
  return (
    <div className="gallery-heading">
      <IconFont type="icon-PictureOutlined" className="text-20" />
      <span className="text-16 font-medium">{texts.myPictures}</span>
      {!empty && (
        <>
          <span className="gallery-heading-divider" />
          <span className="text-12 text-black/45 dark:text-white/45">{texts.savedHere}</span>
        </>
      )}
      <Tooltip title={texts.saveSettings} align={{ offset: [-10, -6] }}>
        <Button
          type="text"
          className="gallery-save-button"
          onClick={() => void showWindow("save_window").catch(() => {})}
          icon={<IconFont type="icon-SavesettingOutlined" className="text-20 text-black/60 dark:text-white/60" />}
        />
      </Tooltip>
    </div>
  );
}

export function GalleryBody() {
  const gallery = useGallery();
  const groups = useStore(gallery.store, (s) => s.gallery);
  const body = useRef<HTMLDivElement>(null);
  return (
    <div ref={body} className="gallery-body">
      {groups.length === 0 ? (
        <div className="gallery-empty">
          <IconFont type="icon-TovikFilled2" className="gallery-empty-icon" />
          <span className="gallery-empty-text">{texts.emptyGallery}</span>
        </div>
      ) : (
        groups.map((g) => (
          <section key={g.label} className="gallery-group" data-day={g.label}>
            <div className="gallery-group-label">{g.label}</div>
            <div className="gallery-tiles">
              {g.data.map((item) => (
                <Tile key={item.fileName} item={item} body={body} />
              ))}
            </div>
          </section>
        ))
      )}
    </div>
  );
}
