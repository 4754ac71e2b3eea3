// The product logo of the Options header and the Login page.
import logoUrl from "../assets/MainLogo.svg";

export function MainLogo(props: { width?: number; height?: number }) {
  return <img src={logoUrl} alt="Quessa Oculet" width={props.width} height={props.height} draggable={false} />;
}
