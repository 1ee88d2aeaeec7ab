// The gallery heading and body of the home page: the day groups and their
// tiles. The body renders only the rows on screen and those near it, so a
// year of captures costs the page what one screenful does.
import { useVirtualizer, type Range, type Virtualizer } from "@tanstack/react-virtual";
import { Button, Dropdown, Tooltip } from "antd";
import { createContext, memo, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { showWindow } from "../../shared/commands";
import { IconFont } from "../../shared/icons/IconFont";
import { texts } from "../../shared/texts";
import { badgeText, type GalleryItem } from "./names";
import { BODY_PADDING, columnsFor, galleryRows, rowsNear, type GalleryRow } from "./rows";
import type { GalleryService } from "./service";

export const GalleryContext = createContext<GalleryService | null>(null);
const useGallery = () => {
  const g = useContext(GalleryContext);
  if (!g) throw new Error("the gallery is missing");
  return g;
};

// Rows are rendered, and their tiles show their pictures, while they lie
// within this distance of the visible part of the body.
const NEAR_PX = 100;
// The body of the main window at its first size, until it is measured.
const FIRST_RECT = { width: 400, height: 495 };

// Which tile's item menu is open: one menu for the whole gallery.
type MenuState = { open: string | null };
const MenuContext = createContext<StoreApi<MenuState> | null>(null);

const pad = (n: number) => String(n).padStart(2, "0");
function localDateTime(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// The picture of one tile; the tile hears of its own picture only.
function usePicture(gallery: GalleryService, name: string): string {
  const subscribe = useCallback((cb: () => void) => gallery.pictures.subscribe(name, cb), [gallery, name]);
  return useSyncExternalStore(subscribe, () => gallery.pictures.get(name));
}

function ItemMenu({ item, menu }: { item: GalleryItem; menu: StoreApi<MenuState> }) {
  const gallery = useGallery();
  const open = useStore(menu, (s) => s.open === item.fileName);
  // A tile that leaves the screen takes its open menu with it.
  useEffect(() => () => menu.setState((s) => (s.open === item.fileName ? { open: null } : s)), [menu, item.fileName]);
  const button = (
    <span
      className="gallery-more"
      onClick={(e) => {
        e.stopPropagation();
        if (!open) menu.setState({ open: item.fileName });
      }}
    >
      <IconFont type="icon-MoreOutlined" />
    </span>
  );
  if (!open) return button;
  const items = [
    { key: "preview", icon: <IconFont type="icon-ExpandOutlined" />, label: texts.preview },
    { key: "copy", icon: <IconFont type="icon-CopyOutlined1" />, label: texts.copy },
    ...(item.fileType === "png" ? [{ key: "edit", icon: <IconFont type="icon-EditOutlined" />, label: texts.edit }] : []),
    { key: "delete", icon: <IconFont type="icon-DeleteOutlined" />, label: texts.delete, danger: true },
  ];
  const onMenu = ({ key, domEvent }: { key: string; domEvent: { stopPropagation(): void } }) => {
    domEvent.stopPropagation();
    menu.setState({ open: null });
    if (key === "preview") void gallery.openItem(item);
    else if (key === "copy") void gallery.copyItem(item);
    else if (key === "edit") void gallery.openItem(item, "edit");
    else if (key === "delete") void gallery.deleteItem(item);
  };
  return (
    <Dropdown
      menu={{ items, onClick: onMenu }}
      open
      onOpenChange={(v) => {
        if (!v) menu.setState({ open: null });
      }}
      trigger={["click"]}
      placement="bottomRight"
      overlayClassName="gallery-item-menu"
      overlayStyle={{ width: 85 }}
      align={{ offset: [28, 4] }}
    >
      {button}
    </Dropdown>
  );
}

// A tile renders when it comes near the screen and when its own picture or
// menu changes, not when another tile's does.
const Tile = memo(function Tile({ item }: { item: GalleryItem }) {
  const gallery = useGallery();
  const menu = useContext(MenuContext)!;
  const url = usePicture(gallery, item.fileName);
  useEffect(() => gallery.showTile(item.fileName), [gallery, item.fileName]);
  const badge = badgeText(item);
  return (
    <div className="gallery-tile group">
      <div className="gallery-lazy" onClick={() => void gallery.openItem(item)} data-file={item.fileName}>
        {url ? (
          <img className="gallery-picture" src={url} alt={`${texts.imageAlt}${localDateTime(item.date)}`} />
        ) : (
          <IconFont type="icon-TovikFilled2" className="gallery-placeholder" />
        )}
      </div>
      {badge && <span className="gallery-badge">{badge}</span>}
      {url && <ItemMenu item={item} menu={menu} />}
    </div>
  );
});

const Row = memo(function Row({ row, start }: { row: GalleryRow; start: number }) {
  const style = { transform: `translateY(${start}px)`, height: row.size };
  if (row.kind === "day") {
    return (
      <div className="gallery-row gallery-group-label" style={style} data-day={row.label}>
        {row.label}
      </div>
    );
  }
  return (
    <div className="gallery-row gallery-tiles" style={style}>
      {row.items.map((item) => (
        <Tile key={item.fileName} item={item} />
      ))}
    </div>
  );
});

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
  const [menu] = useState(() => createStore<MenuState>(() => ({ open: null })));
  const [columns, setColumns] = useState(() => columnsFor(FIRST_RECT.width));
  const rows = useMemo(() => galleryRows(groups, columns), [groups, columns]);
  const estimateSize = useCallback((i: number) => rows[i].size, [rows]);
  const getItemKey = useCallback((i: number) => rows[i].key, [rows]);
  // The rows on screen and those within NEAR_PX of it, worked out whenever
  // the rows on screen change, from where the body is scrolled to then.
  const live = useRef<Virtualizer<HTMLDivElement, Element> | null>(null);
  const rangeExtractor = useCallback((range: Range) => {
    const v = live.current;
    const offset = v?.scrollOffset ?? 0;
    const height = v?.scrollRect?.height ?? 0;
    const at = (i: number) => v?.measurementsCache[i];
    return rowsNear(range.startIndex, range.endIndex, (i) => at(i)?.start ?? 0, (i) => at(i)?.end ?? 0, range.count, offset, offset + height, v ? NEAR_PX : 0);
  }, []);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => body.current,
    estimateSize,
    getItemKey,
    rangeExtractor,
    paddingStart: BODY_PADDING,
    paddingEnd: BODY_PADDING,
    initialRect: FIRST_RECT,
    onChange: (v) => {
      const width = v.scrollRect?.width;
      if (width) setColumns(columnsFor(width));
    },
  });
  live.current = virtualizer;
  return (
    <div ref={body} className={groups.length === 0 ? "gallery-body gallery-body-empty" : "gallery-body"}>
      {groups.length === 0 ? (
        <div className="gallery-empty">
          <IconFont type="icon-TovikFilled2" className="gallery-empty-icon" />
          <span className="gallery-empty-text">{texts.emptyGallery}</span>
        </div>
      ) : (
        <MenuContext.Provider value={menu}>
          <div className="gallery-rows" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((v) => (
              <Row key={v.key} row={rows[v.index]} start={v.start} />
            ))}
          </div>
        </MenuContext.Provider>
      )}
    </div>
  );
}
