"""Pillow images to 8-bit grey, by the same integer rules as zveps: colour by
the BT.601 luma weights, (299 R + 587 G + 114 B + 500) / 1000; coverage over
a white page, (s a + 255 (255 - a) + 127) / 255; CMYK to RGB first by
R = 255 - min(255, C + K). The sums are formed in 32-bit integer images, so
that no rounding of Pillow's own conversions comes in."""

from PIL import Image, ImageMath


def _over_white(sample, coverage):
    return ImageMath.eval("(s * a + 255 * (255 - a) + 127) / 255", s=sample, a=coverage)


def _luma(red, green, blue):
    return ImageMath.eval("(r * 299 + g * 587 + b * 114 + 500) / 1000", r=red, g=green, b=blue)


def _light_left(ink, black):
    return ImageMath.eval("255 - min(i + k, 255)", i=ink, k=black)


def _ints(bands):
    return [band.convert("I") for band in bands]


def to_grey(image):
    """image as an "L" image of the same size."""
    mode = image.mode
    if mode == "L":
        return image
    if mode == "1":
        return image.convert("L")
    if mode == "P":
        image = image.convert("RGBA" if "transparency" in image.info else "RGB")
        mode = image.mode
    if mode in ("I;16", "I;16B", "I;16L", "I"):
        # Samples above 8 bits are scaled to 0..255, rounded.
        value = image.convert("I")
        return ImageMath.eval("(v * 255 + 32767) / 65535", v=value).convert("L")
    if mode == "LA":
        grey, alpha = _ints(image.split())
        return _over_white(grey, alpha).convert("L")
    if mode == "CMYK":
        c, m, y, k = _ints(image.split())
        rgb = [_light_left(ink, k) for ink in (c, m, y)]
        return _luma(*rgb).convert("L")
    if mode == "RGBA":
        r, g, b, a = _ints(image.split())
        return _luma(*(_over_white(band, a) for band in (r, g, b))).convert("L")
    if mode != "RGB":
        image = image.convert("RGB")
    return _luma(*_ints(image.split())).convert("L")


def to_rgb(image):
    """An "RGB" image of a loaded picture that zveps writes as RGB: CMYK by
    the ink rule above; grey and RGB as they are."""
    if image.mode == "CMYK":
        c, m, y, k = _ints(image.split())
        return Image.merge("RGB", [_light_left(ink, k).convert("L") for ink in (c, m, y)])
    return image.convert("RGB")
