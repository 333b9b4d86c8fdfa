import { describe, expect, it } from "vitest";
import type { DriveItem } from "../drive/model";
import { cameraLines, coordinates, fileLine, mapLink } from "./info";

const item: DriveItem = {
  id: "p", kind: "file", name: "praia.jpg", parentId: "root", created: 0, modified: 0, starred: false, trashedAt: 0,
  size: 3_250_000, mime: "image/jpeg", totalParts: 1, hasThumb: true,
};

describe("the information panel", () => {
  it("names the camera without repeating the make", () => {
    expect(cameraLines({ make: "Canon", model: "Canon EOS R6", fnumber: 2.8, exposure: 0.004, focal: 4.3, iso: 200 })).toEqual({
      name: "Canon EOS R6",
      details: "ƒ/2,8 · 1/250 s · 4,3 mm · ISO 200",
    });
    expect(cameraLines({ make: "Pelagon Optics", model: "PX-7", exposure: 2.25 })).toEqual({ name: "Pelagon Optics PX-7", details: "2,3 s" });
    expect(cameraLines({ iso: 100 })?.name).toBe("Câmera");
    expect(cameraLines({ width: 10, height: 10 })).toBeNull();
    expect(cameraLines(null)).toBeNull();
  });

  it("gives the picture's size from EXIF, else from the picture itself", () => {
    expect(fileLine(item, { width: 4000, height: 3000 }, { width: 10, height: 10 })).toMatch(/^12 MP · 4000 × 3000 · /);
    expect(fileLine(item, null, { width: 1920, height: 1080 })).toMatch(/^2,1 MP · 1920 × 1080 · /);
    expect(fileLine(item, null, null)).not.toContain("MP");
  });

  it("writes places with decimal commas and links the public map", () => {
    expect(coordinates([-22.90847, -43.17222])).toBe("-22,9085, -43,1722");
    expect(mapLink([-22.90847, -43.17222])).toBe("https://www.openstreetmap.org/?mlat=-22.90847&mlon=-43.17222#map=15/-22.90847/-43.17222");
  });
});
