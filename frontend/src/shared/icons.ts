// Application icons as built asset URLs: 128 × 128 for the page icon and the sidebar brand,
// 256 × 256 for the About dialog.
import icon128 from '../assets/128x128.png';
import icon256 from '../assets/256x256.png';

export { icon128, icon256 };
