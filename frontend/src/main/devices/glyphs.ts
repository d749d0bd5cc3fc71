// The icons drawn many times on the Devices page (once or more per card). A lucide component
// per use costs milliseconds per card; the page instead draws each icon once into a symbol of
// a hidden sprite (GlyphSprite), and every use is a plain <svg class="dv-glyph"><use/></svg>
// written into the card's markup (href "#" + glyphId(name)), which costs nothing per card.
export type GlyphName = 'gamepad' | 'grip' | 'grid' | 'loader' | 'pencil' | 'play' | 'sliders' | 'square' | 'trash' | 'alert';

export const glyphId = (name: GlyphName) => `dv-glyph-${name}`;
